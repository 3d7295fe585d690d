#!/usr/bin/env bash
# Builds the source package and its binaries with dpkg-buildpackage in a
# clean copy of the source, runs lintian on the outcome, and compares each
# binary package with the one CPack makes from the build folder (`make
# package`): the same files with the same modes, and the same control
# fields, but for the differences named below. The two CPack packages
# together hold every file the build installs. Needs no root: nothing is
# installed onto the machine.
# usage: debian-build.sh <build> <source> <version>
set -euo pipefail
name=debian-build
build=$1 source=$2 version=$3
. "$source/tests/package/lib.sh"

for tool in dpkg-buildpackage dh lintian cpack git; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps)"
done
arch=$(dpkg --print-architecture)
packages=(quintune quintune-dev)

# The differences between the two ways of packaging that are meant to be.
# debhelper compresses documentation over 4 kB (Debian policy 12.3), CPack
# keeps what the build installs. Each entry: <package>:<debhelper's
# path>=<CPack's path>; each must occur, so that the list never outlives
# its reason.
renamed=(
  quintune-dev:usr/share/doc/quintune-dev/plugin-guide.md.gz=usr/share/doc/quintune-dev/plugin-guide.md
)
# debhelper moves the debug symbols into <package>-dbgsym; CPack strips
# them. Installed-Size differs with the compression and the binaries;
# dpkg-gencontrol names the source package where a binary's name differs.
# Relationship fields are compared as sets: the two order them differently.
compared_fields=(Package Version Architecture Maintainer Section Priority Description Depends Recommends)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_source "$source" "$work/debian/quintune"
echo "$name: building the source and binary packages in a clean copy"
# The suites run apart from this; the nocheck profile builds no tests.
(cd "$work/debian/quintune" &&
  DEB_BUILD_OPTIONS="nocheck parallel=2" timeout 1500 nice dpkg-buildpackage -us -uc -Pnocheck) \
  >"$work/dpkg-buildpackage.log" 2>&1 ||
  { tail -n 60 "$work/dpkg-buildpackage.log" >&2; fail "dpkg-buildpackage failed"; }
for f in "quintune_$version.dsc" "quintune_$version.tar.xz" "quintune_${version}_$arch.changes"; do
  [ -f "$work/debian/$f" ] || { ls "$work/debian" >&2; fail "dpkg-buildpackage made no $f"; }
done
built=$(cd "$work/debian" && ls -- *.deb | sort | tr '\n' ' ')
wanted=$(for p in "${packages[@]}"; do echo "${p}_${version}_$arch.deb ${p}-dbgsym_${version}_$arch.deb"; done | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$built" = "$wanted" ] || fail "dpkg-buildpackage made \"$built\", expected \"$wanted\""
echo "$name: built $built"

# The .changes names the .dsc, its tarball and every .deb: lintian checks
# them all.
run_lintian "$work/lintian.log" "$work/debian/quintune_${version}_$arch.changes"

timeout 300 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }

# A relationship field as a sorted list, one relation a line.
relations() { tr ',' '\n' | sed 's/^ *//; s/ *$//' | sed '/^$/d' | sort; }
field() { dpkg-deb -f "$1" "$2" | if [[ $2 == Depends || $2 == Recommends ]]; then relations; else cat; fi; }

for package in "${packages[@]}"; do
  deb=$work/debian/${package}_${version}_$arch.deb
  cpack_deb=$work/cpack/${package}_${version}_$arch.deb
  [ -f "$cpack_deb" ] || { ls "$work/cpack" >&2; fail "CPack made no $(basename "$cpack_deb")"; }

  deb_listing "$deb" >"$work/$package.debhelper"
  deb_listing "$cpack_deb" >"$work/$package.cpack"
  for entry in "${renamed[@]}"; do
    [ "${entry%%:*}" = "$package" ] || continue
    pair=${entry#*:}
    from=./${pair%%=*} to=./${pair#*=}
    grep -q " $from$" "$work/$package.debhelper" && grep -q " $to$" "$work/$package.cpack" ||
      fail "$package: the named difference ${from#./} = ${to#./} no longer occurs; drop it from the list"
    sed -i "s| $from$| $to|" "$work/$package.debhelper"
    sort -k3 -o "$work/$package.debhelper" "$work/$package.debhelper"
    echo "$name: $package: named difference: debhelper's ${from#./} is CPack's ${to#./}"
  done
  if ! diff -u "$work/$package.debhelper" "$work/$package.cpack" >"$work/$package.diff"; then
    cat "$work/$package.diff" >&2
    fail "$package: debhelper's files (-) and CPack's (+) differ"
  fi
  echo "$name: $package: the same $(wc -l <"$work/$package.cpack") entries in both"

  for f in "${compared_fields[@]}"; do
    if ! diff -u <(field "$deb" "$f") <(field "$cpack_deb" "$f") >"$work/field.diff"; then
      cat "$work/field.diff" >&2
      fail "$package: debhelper's $f (-) and CPack's (+) differ"
    fi
  done
  echo "$name: $package: the same ${compared_fields[*]}"

  # The debug package holds debug files and the link to the documentation.
  dbgsym=$work/debian/${package}-dbgsym_${version}_$arch.deb
  stray=$(deb_listing "$dbgsym" | awk '$1 !~ /^d/ { print $3 }' |
    grep -vE "^\./usr/lib/debug/|^\./usr/share/doc/$package-dbgsym$" || true)
  [ -z "$stray" ] || fail "$(basename "$dbgsym") holds more than debug symbols: $stray"
done

# Nothing the build installs is left out of both packages: every file and
# link of a full install belongs to one of CPack's components.
DESTDIR=$work/all timeout 120 cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
(cd "$work/all" && find . ! -type d | sort) >"$work/all.list"
for package in "${packages[@]}"; do
  deb_listing "$work/cpack/${package}_${version}_$arch.deb" | awk '$1 !~ /^d/ { print $3 }'
done | sort >"$work/packaged.list"
if ! diff -u "$work/all.list" "$work/packaged.list" >"$work/all.diff"; then
  cat "$work/all.diff" >&2
  fail "a full install (-) and the two packages (+) hold different files: an install rule without its component?"
fi
echo "$name: the two packages hold all $(wc -l <"$work/all.list") files a full install has"
echo "$name: passed"
