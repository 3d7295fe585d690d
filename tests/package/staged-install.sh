#!/usr/bin/env bash
# Installs the build into a fresh staging prefix and uses it from there: the
# layout, the pkg-config file, a plug-in built against the installed header
# alone, the installed checker on the installed plug-ins, the installed
# example built as the installed guide says, the desktop files, and the
# smoke test against the installed program.
# usage: staged-install.sh <build> <source> <plug-in dir> <libdir> <fixture> [<smoke.sh> <close_window>]
set -euo pipefail
name=staged-install
build=$1 source=$2 plugin_dir=$3 libdir=$4 fixture=$5
smoke=${6:-} closer=${7:-}
. "$source/tests/package/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

timeout 120 cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
check_layout "$prefix" "$plugin_dir" "$libdir" "$([ -n "$smoke" ] && echo 1 || echo 0)"

# The pkg-config file names the staging prefix and the plug-in folder.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --variable=plugindir tonepath)" = "$prefix/$plugin_dir" ] || fail "plugindir is $(pkg-config --variable=plugindir tonepath)"
cflags=$(pkg-config --cflags tonepath)
cflags=${cflags%% }
[ "$cflags" = "-I$prefix/include" ] || fail "cflags are \"$cflags\""

# A plug-in author's build: the fake family against the installed header
# and its own control's header, then the installed checker on it.
mkdir -p "$work/fakes"
for pair in reader:Feeder decoder:Unpacker output:Speaker; do
  # shellcheck disable=SC2046
  c++ -std=c++20 -shared -fPIC -fvisibility=hidden -Wall -Werror $(pkg-config --cflags tonepath) -I"$source/tests" \
      -DFAKE_ROLE="\"${pair%%:*}\"" -o "$work/fakes/${pair#*:}.tpx" "$source/tests/fakes/FakePlugin.cpp" -lpthread ||
    fail "the fake family does not build against the installed header"
done
FAKE_FAULT= timeout 60 "$prefix/$plugin_dir/tonepath-check" --play-ms 300 "$work/fakes" "$fixture" >"$work/fakes.log" 2>&1 ||
  { cat "$work/fakes.log" >&2; fail "the installed checker failed on a plug-in built from the installed header"; }
echo "$name: plug-in built with pkg-config: $(grep '^SUMMARY' "$work/fakes.log")"

check_checker "$prefix/$plugin_dir" "$fixture" "$work"
check_example "$prefix" "$prefix/$plugin_dir" "$fixture" "$work"
check_metainfo "$prefix"

if [ -n "$smoke" ]; then
  run_smoke "$prefix/bin/quintune" "$smoke" "$closer" "$work/staged.png" "$fixture"
fi
echo "$name: passed"
