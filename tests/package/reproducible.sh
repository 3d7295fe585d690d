#!/usr/bin/env bash
# Builds every package twice from two clean copies of the source in
# different folders, with the same SOURCE_DATE_EPOCH, and checks that each
# .deb comes out byte for byte the same: dpkg-buildpackage's (debug
# packages included) and `make package`'s. Four builds: it runs only when asked for, with
# QUINTUNE_REPRODUCIBLE=1 (`make reproducible`), and skips otherwise.
# usage: reproducible.sh <source> <version>
set -euo pipefail
name=reproducible
source=$1 version=$2
. "$source/tests/package/lib.sh"

if [ "${QUINTUNE_REPRODUCIBLE:-}" != 1 ]; then
  echo "$name: skipped, four builds; set QUINTUNE_REPRODUCIBLE=1 (make reproducible) to run them"
  exit 77
fi
for tool in dpkg-buildpackage dh dpkg-parsechangelog make cmake cpack git; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source/debian/changelog" -STimestamp)
export SOURCE_DATE_EPOCH
echo "$name: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

# build_all <copy> <out>: both kinds of package from one clean copy.
build_all() {
  local copy=$1 out=$2
  copy_source "$source" "$copy"
  mkdir -p "$out/debian" "$out/cpack"
  (cd "$copy" && DEB_BUILD_OPTIONS="nocheck parallel=2" timeout 1500 nice dpkg-buildpackage -us -uc -b -Pnocheck) \
    >"$out/dpkg-buildpackage.log" 2>&1 ||
    { tail -n 60 "$out/dpkg-buildpackage.log" >&2; fail "dpkg-buildpackage failed in $copy"; }
  mv "$(dirname "$copy")"/*.deb "$out/debian/"
  timeout 1800 nice make -C "$copy" package BUILD=build CMAKE_FLAGS= JOBS=2 >"$out/cpack.log" 2>&1 ||
    { tail -n 60 "$out/cpack.log" >&2; fail "make package failed in $copy"; }
  mv "$copy"/build/*.deb "$out/cpack/"
  echo "$name: built in $copy: $(cd "$out" && ls debian/*.deb cpack/*.deb | tr '\n' ' ')"
}

# The second copy lies deeper and under other names: a path that reached
# a package would show.
build_all "$work/one/quintune" "$work/out-one"
build_all "$work/second/copy/quintune-$version" "$work/out-two"

# differing_members <deb> <deb>: the files whose contents differ, and the
# control members, to say where two packages part.
differing_members() {
  local a=$work/diff/a b=$work/diff/b
  rm -rf "$work/diff"
  mkdir -p "$a" "$b"
  dpkg-deb -R "$1" "$a" && dpkg-deb -R "$2" "$b"
  diff -r "$a" "$b" | sed "s|$work/diff/||g" | head -n 40
  diff <(deb_listing "$1") <(deb_listing "$2") | head -n 20
}

failed=0
for kind in debian cpack; do
  list_one=$(cd "$work/out-one/$kind" && ls -- *.deb)
  list_two=$(cd "$work/out-two/$kind" && ls -- *.deb)
  [ "$list_one" = "$list_two" ] || fail "$kind: the builds made different packages: $list_one / $list_two"
  for deb in $list_one; do
    if cmp -s "$work/out-one/$kind/$deb" "$work/out-two/$kind/$deb"; then
      echo "$name: $kind: $deb is the same, $(sha256sum <"$work/out-one/$kind/$deb" | cut -c1-16)"
    else
      echo "$name: $kind: $deb differs:" >&2
      differing_members "$work/out-one/$kind/$deb" "$work/out-two/$kind/$deb" >&2 || true
      failed=1
    fi
  done
done
[ "$failed" = 0 ] || fail "the packages are not reproducible"
echo "$name: passed"
