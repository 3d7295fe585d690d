#!/usr/bin/env bash
# Builds the two .debs (quintune, quintune-dev) with CPack, installs them
# with apt-get, checks what they put under /usr, runs the installed checker
# on the installed plug-ins and on the example reader built as the guide
# says, the smoke test against /usr/bin/quintune, and removes the packages
# again, also when a step fails: purged, so that dpkg keeps no record of
# them either.
# Needs root (CI runs as root); skipped otherwise.
# usage: deb-install.sh <build> <source> <plug-in dir> <libdir> <fixture> <version> [<smoke.sh> <close_window>]
set -euo pipefail
name=deb-install
build=$1 source=$2 plugin_dir=$3 libdir=$4 fixture=$5 version=$6
smoke=${7:-} closer=${8:-}
. "$source/tests/package/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "$name: skipped, installing a package needs root"
  exit 77
fi
export DEBIAN_FRONTEND=noninteractive

# Several build folders on one machine may run this test at once, and each
# would install and remove the same package under the others' feet: one at
# a time, machine-wide. RUN_SERIAL only orders the tests of one ctest run.
command -v flock >/dev/null || fail "flock (util-linux) is missing"
exec 9>/run/lock/quintune-deb-install.lock
echo "$name: waiting for the machine-wide package test lock"
flock -w 420 9 || fail "another run of this test held the lock for 420 s"

work=$(mktemp -d)
# apt-get reads a local package as the _apt user when it can.
chmod 755 "$work"
packages=(quintune quintune-dev)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    timeout 120 apt-get purge -y -q "${packages[@]}" >"$work/remove.log" 2>&1 || cat "$work/remove.log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    echo "$name: note: a $package package was installed already; it is replaced and removed"
  fi
done

timeout 300 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=()
for package in "${packages[@]}"; do
  debs+=("$work/${package}_${version}_$(dpkg --print-architecture).deb")
  [ -f "${debs[-1]}" ] || { ls "$work" >&2; fail "no $(basename "${debs[-1]}")"; }
  echo "$name: built $(basename "${debs[-1]}")"
  [ "$(dpkg-deb -f "${debs[-1]}" Package)" = "$package" ] || fail "$(basename "${debs[-1]}") is not called $package"
done
deb=${debs[0]} dev_deb=${debs[1]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "$name: Depends: $depends"
wanted=(libc6 libmpg123-0 libsdl2-2.0-0 libpulse0)
[ -n "$smoke" ] && wanted+=(libqt6widgets6 fonts-liberation)
for lib in "${wanted[@]}"; do
  # A name is followed by its version, or by the next name when it has none.
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends does not name $lib"
done
[[ ", $(dpkg-deb -f "$dev_deb" Depends)," == *", quintune (= $version),"* ]] ||
  fail "quintune-dev does not depend on quintune (= $version): $(dpkg-deb -f "$dev_deb" Depends)"

run_lintian "$work/lintian.log" "${debs[@]}"

# Every binary is built with Debian's hardening; the private plug-in folder
# needs no ldconfig.
mkdir "$work/tree"
for i in "${!packages[@]}"; do
  dpkg-deb -x "${debs[i]}" "$work/tree"
  dpkg-deb -e "${debs[i]}" "$work/control-${packages[i]}"
done
# SDL2 and libpulse are loaded by the output when chosen, so no binary
# links them and Depends names them by hand, at a version that has every
# call the output looks up.
speaker=$(find "$work/tree" -type f -name Speaker.tpx)
[ -n "$speaker" ] || fail "the package holds no Speaker.tpx"
for file in $(find "$work/tree" -type f \( -name '*.tpx' -o -path '*/bin/*' \)); do
  needed=$(readelf -d "$file" 2>/dev/null | grep NEEDED || true)
  if grep -q 'libSDL2' <<<"$needed"; then fail "$(basename "$file") links SDL2"; fi
  if grep -q 'libpulse' <<<"$needed"; then fail "$(basename "$file") links libpulse"; fi
done
readelf -d "$speaker" | grep 'NEEDED.*libc\.so' >/dev/null || fail "readelf does not read Speaker.tpx's libraries"
[[ ", $depends," == *", libsdl2-2.0-0 (>= 2.0.12),"* ]] || fail "Depends does not name libsdl2-2.0-0 (>= 2.0.12): $depends"
[[ ", $depends," == *", libpulse0 (>= 0.99.1),"* ]] || fail "Depends does not name libpulse0 (>= 0.99.1): $depends"
command -v hardening-check >/dev/null || fail "hardening-check (devscripts) is missing"
binaries=()
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' && binaries+=("$f")
done < <(find "$work/tree" -type f -print0)
[ ${#binaries[@]} -ge 4 ] || fail "only ${#binaries[@]} binaries in the package"
# Control-flow protection is not asked for: Debian 12's C start files carry
# no IBT note, so no binary linked here has one (/usr/bin/ls neither).
# A binary whose only fortifiable calls write through a pointer of unknown
# size (a reader's pread and memcpy into the caller's buffer) has no checked
# variant for glibc to pick: hardening-check then finds "only unprotected
# functions". It passes without that one check when every compile of the
# build had _FORTIFY_SOURCE.
fortified_build() {
  python3 - "$build/compile_commands.json" <<'PY'
import json, sys
commands = json.load(open(sys.argv[1]))
missing = [c["file"] for c in commands if "-D_FORTIFY_SOURCE=" not in c["command"]]
sys.exit(1 if missing or not commands else 0)
PY
}
for f in "${binaries[@]}"; do
  if hardening-check --nocfprotection "$f" >"$work/hardening.log" 2>&1; then
    echo "$name: hardening-check: ${f#"$work/tree"} passes"
  elif grep -q 'Fortify Source functions: no, only unprotected functions found' "$work/hardening.log" &&
       fortified_build && hardening-check --nocfprotection --nofortify "$f" >/dev/null 2>&1; then
    echo "$name: hardening-check: ${f#"$work/tree"} passes; its calls have no checked variant, built with _FORTIFY_SOURCE"
  else
    cat "$work/hardening.log" >&2
    fail "hardening-check failed on ${f#"$work/tree"}"
  fi
done
if grep -l ldconfig "$work"/control-*/* 2>/dev/null; then
  fail "a maintainer script calls ldconfig"
fi
for package in "${packages[@]}"; do
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$work/tree/usr/share/doc/$package/copyright" || fail "$package's copyright file is not in the machine-readable form"
done

installed=1
timeout 300 apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install failed"; }
for package in "${packages[@]}"; do
  echo "$name: installed $(dpkg-query -W -f='${Package} ${Version}' "$package")"
done

check_layout /usr "$plugin_dir" "$libdir" "$([ -n "$smoke" ] && echo 1 || echo 0)"
# Every installed file belongs to its package.
for pair in "quintune:/usr/$plugin_dir/Speaker.tpx" "quintune-dev:/usr/include/tonepath/plugin.h" \
            "quintune-dev:/usr/$plugin_dir/tonepath-check"; do
  owner=$(dpkg -S "${pair#*:}" 2>/dev/null | cut -d: -f1) || true
  [ "$owner" = "${pair%%:*}" ] || fail "${pair#*:} belongs to \"$owner\", not to ${pair%%:*}"
done
check_checker "/usr/$plugin_dir" "$fixture" "$work"
check_example /usr "/usr/$plugin_dir" "$fixture" "$work"
if [ -n "$smoke" ]; then
  run_smoke /usr/bin/quintune "$smoke" "$closer" "$work/installed.png" "$fixture"
fi

timeout 120 apt-get purge -y -q "${packages[@]}" >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get purge failed"; }
installed=0
for f in /usr/bin/quintune "/usr/$plugin_dir/Speaker.tpx" "/usr/$plugin_dir/tonepath-check" /usr/include/tonepath/plugin.h; do
  [ ! -e "$f" ] || fail "$f remains after apt-get purge"
done
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
    fail "dpkg still knows $package: $(dpkg-query -W -f='${Status}' "$package")"
  fi
done
echo "$name: removed again; passed"
