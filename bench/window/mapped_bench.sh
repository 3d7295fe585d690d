#!/usr/bin/env bash
# Exec to the window mapped: the program (no files) against a bare Qt
# window and one with a line of text, in turn, in a private X server with
# no window manager, the program under a private session bus. The goal is
# the ratio to the window with text: a real window draws text, and Qt
# reads the font configuration and matches a face before such a window is
# mapped (most of what it costs over the empty one). Configured into the
# build by CMake; prints figures, never fails on them.
# MAPPED_RUNS (default 11): runs of each. MAPPED_PROGRAM: another program
# to time in place of the build's, to compare. MAPPED_CPUS (such as
# "6,7"): the cores every timed command runs on; run the script itself on
# others (taskset) to keep the X server and the bus off them.
set -u
program=${MAPPED_PROGRAM:-@QUINTUNE_BIN_DIR@/quintune}
runs=${MAPPED_RUNS:-11}
for t in Xvfb dbus-daemon; do
  command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 0; }
done
. "@PROJECT_SOURCE_DIR@/bench/window/x_server.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/mapped-bench-XXXXXX")
bus=
cleanup() {
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  stop_x_server
  rm -rf "$tmp"
}
trap cleanup EXIT
start_x_server "$tmp" || exit 1
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR=$tmp/runtime
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
dbus-daemon --session --nofork --nopidfile --address="unix:path=$tmp/runtime/bus" >/dev/null 2>&1 &
bus=$!
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/runtime/bus
for _ in $(seq 50); do [ -S "$tmp/runtime/bus" ] && break; sleep 0.1; done
# Whatever the program would play goes nowhere.
mkdir "$tmp/sink"
export QUINTUNE_SPEAKER_SINK=$tmp/sink
@MAPPED_BENCH@ "$runs" -- "$program" -- @BARE_WINDOW@ -- @BARE_WINDOW@ --text
