#!/usr/bin/env bash
# The time from a request to end to the process's end, with five slots
# playing on a private PulseAudio and a private PipeWire (pipewire,
# wireplumber, pipewire-pulse), the window in a private X server with a
# window manager when openbox is installed: for SIGTERM and for the window
# manager's close. Goal: at most 100 ms. That each stream's stop is still
# faded is tested by tests/smoke/close_fades.sh.
# Configured into the build by CMake; prints figures, never fails on them.
# CLOSE_RUNS (default 5): runs per server and request, the median printed.
set -u
program=@QUINTUNE_BIN_DIR@/quintune
closer=@CLOSE_WINDOW@
source_dir=@PROJECT_SOURCE_DIR@
data=@PROJECT_BINARY_DIR@/bench-data
runs=${CLOSE_RUNS:-5}

for t in pulseaudio pipewire wireplumber pipewire-pulse pactl playerctl Xvfb xdotool sox lame dbus-daemon; do
  command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 0; }
done
. "$source_dir/tests/speaker/sound_server.sh"
. "$source_dir/bench/window/x_server.sh"
mkdir -p "$data"
file=$data/close-cbr192-60s.mp3
if [ ! -s "$file" ]; then
  sox -q -n -r 44100 -c 2 -b 16 "$file.wav" synth 60 sine 300-3000 sine 440 remix 1 2 gain -3 &&
    lame --quiet -b 192 "$file.wav" "$file" && rm -f "$file.wav" || exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/close-bench-XXXXXX")
cleanup() {
  stop_sound_server
  stop_x_server
  rm -rf "$tmp"
}
trap cleanup EXIT
start_x_server "$tmp" || exit 1
# Without one, the closer's request stands in for the window manager's.
start_window_manager

title='Quintune by Harrow (Example 2 - using Tonepath plugins)'
now_us() { echo $(($(date +%s%N) / 1000)); }

# Starts the program with five slots playing: PID and WINDOW.
start_five() {
  "$program" "$file" "$file" "$file" "$file" "$file" >"$tmp/program.log" 2>&1 &
  PID=$!
  WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "^${title//(/\\(}" 2>/dev/null | head -n1)
  local n
  for n in 1 2 3 4 5; do
    for _ in $(seq 50); do
      [ "$(timeout 5 playerctl -p quintune.slot$n status 2>/dev/null)" = Playing ] && break
      timeout 5 playerctl -p quintune.slot$n play 2>/dev/null
      sleep 0.1
    done
  done
  # Each stream heard for a while, as a user's would be.
  sleep 1
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

measure() {
  local kind=$1 how=$2 i t0 t1 status
  : >"$tmp/times"
  for i in $(seq "$runs"); do
    start_five
    t0=$(now_us)
    if [ "$how" = SIGTERM ]; then kill -TERM "$PID"; else "$closer" "$WINDOW"; fi
    wait "$PID"; status=$?
    t1=$(now_us)
    echo "$(( (t1 - t0) / 1000 ))" >>"$tmp/times"
    [ "$status" -eq 0 ] || echo "  run $i: exit status $status"
  done
  echo "$kind, $how with five slots playing: median $(median <"$tmp/times") ms, runs: $(tr '\n' ' ' <"$tmp/times")(goal: at most 100 ms)"
}

for kind in pulse pipewire; do
  (
    start_sound_server "$kind" "$tmp/$kind" 44100 || exit 1
    # The pulse server brings no bus; the players need one.
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
      dbus-daemon --session --nofork --nopidfile --address="unix:path=$tmp/$kind/runtime/bus" >/dev/null 2>&1 &
      sound_pids+=("$!")
      export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/$kind/runtime/bus
      for _ in $(seq 50); do [ -S "$tmp/$kind/runtime/bus" ] && break; sleep 0.1; done
    fi
    measure "$kind" SIGTERM
    measure "$kind" "the window's close"
    stop_sound_server
  )
done
