#!/usr/bin/env bash
# The window's close, and SIGTERM, with five slots playing on a private
# sound server: each stream's stop is still faded, and the program ends
# with status 0.
# Each stream is moved to a null sink of its own, whose monitor is
# recorded, so that every stream's end is judged alone (faded_stop.py).
# How long the close takes is measured by bench/window/close_bench.sh.
# Usage: close_fades.sh pulse|pipewire <program> <close_window>
# <watch_windows>. Exit 77: cannot run here.
set -u
kind=$1 program=$2 closer=$3 watcher=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/live_desktop.sh"
require_live_tools "$kind" parec pacat sox lame python3:numpy

tmp=$(mktemp -d "${TMPDIR:-/tmp}/close-fades-XXXXXX")
recorders=() keepalives=()
cleanup() {
  local pid
  for pid in "${recorders[@]}" "${keepalives[@]}"; do stop_pid "$pid"; done
  stop_live_desktop
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

rate=44100 tone=500
# A steady tone at -6 dBFS, longer than the test.
sox -q -n -r $rate -c 2 -b 16 "$tmp/tone.wav" synth 60 sine $tone gain -6 &&
  lame --quiet -b 192 "$tmp/tone.wav" "$tmp/tone.mp3" && rm "$tmp/tone.wav" || fail "the audio file"
start_live_desktop "$kind" "$tmp/desktop" "$watcher" || fail "the desktop did not start"
for n in 1 2 3 4 5; do
  pactl load-module module-null-sink "sink_name=quintune_stream$n" rate=$rate channels=2 >/dev/null ||
    fail "no null sink quintune_stream$n"
done
if [ "$kind" = pulse ]; then
  # An idle null sink holds up the first stream that joins it and then
  # renders in long blocks: keep each busy with silence at a short latency
  # from the start, as the sound tests do.
  for sink in quintune_null quintune_stream{1..5}; do
    pacat --playback --raw --rate=$rate --channels=2 --format=s16le --latency-msec=20 \
      --device="$sink" /dev/zero &
    keepalives+=("$!")
  done
else
  wait_for 10 pactl set-default-sink quintune_null
fi

size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Stream n of ours to sink quintune_stream<n>, again where the session
# manager moved one elsewhere (PipeWire's may restore one stream's choice to
# another of the same name); true once each is in place. "placed check"
# moves none.
sink_index() { pactl list short sinks | awk -v name="$1" '$2 == name {print $1}'; }
placed() {
  local n=0 input sink misplaced=0
  while read -r input sink _; do
    n=$((n + 1))
    if [ "$sink" != "$(sink_index "quintune_stream$n")" ]; then
      [ "${1:-}" = check ] || pactl move-sink-input "$input" "quintune_stream$n" 2>/dev/null
      misplaced=1
    fi
  done < <(our_streams | sort -n)
  [ $n -eq 5 ] && [ $misplaced -eq 0 ]
}
grown() {
  local n
  for n in 1 2 3 4 5; do
    [ "$(size "$tmp/stream$n.raw")" -ge "${want[$n]}" ] || return 1
  done
}

# One run: five slots play, each stream alone on its sink and recorded,
# then the request to end (the window manager's close, or a signal) and
# the judgement of each stream's end.
close_and_judge() {
  local how=$1 n pid
  rm -f "$tmp"/stream*.raw
  start_program "$program" "$tmp/tone.mp3" "$tmp/tone.mp3" "$tmp/tone.mp3" "$tmp/tone.mp3" "$tmp/tone.mp3" ||
    fail "the program did not start"
  wait_for 20 all_players Playing || fail "the five slots do not play"
  wait_for 20 streams_are 5 || fail "the server plays $(stream_count) streams, not 5"
  if ! wait_for 10 placed; then
    pactl list short sinks
    our_streams
    fail "the streams are not each on a sink of their own"
  fi
  for n in 1 2 3 4 5; do
    parec --raw --rate=$rate --channels=2 --format=s16le --latency-msec=20 \
      --device="quintune_stream$n.monitor" >"$tmp/stream$n.raw" 2>"$tmp/parec$n.log" &
    recorders+=("$!")
  done
  # Each recording holds the tone steadily before the request. (On
  # PulseAudio a stream just moved falls silent for a while.)
  if ! wait_for 20 /usr/bin/python3 "$here/faded_stop.py" playing $rate "$tmp"/stream{1..5}.raw; then
    /usr/bin/python3 "$here/faded_stop.py" levels $rate "$tmp"/stream{1..5}.raw
    fail "the recordings do not hold the tone steadily"
  fi

  local at_request=()
  for n in 1 2 3 4 5; do at_request[$n]=$(( $(size "$tmp/stream$n.raw") / 4 )); done
  # What was recorded is each stream alone.
  placed check || { our_streams; fail "a stream was moved while it was recorded"; }
  case $how in
    close) "$closer" "$WINDOW" || fail "the close request was not sent" ;;
    *) kill -s "$how" "$APP" ;;
  esac
  expect_exit "$how" || exit 1
  # What the server still holds is on its way: record on until each has a
  # quarter of a second more (the sinks' silence).
  want=()
  for n in 1 2 3 4 5; do want[$n]=$(( $(size "$tmp/stream$n.raw") + rate * 4 / 4 )); done
  wait_for 10 grown || fail "the recorders stopped recording after $how"
  for pid in "${recorders[@]}"; do stop_pid "$pid"; done
  recorders=()

  local failed=0
  for n in 1 2 3 4 5; do
    # From 200 ms before the request.
    /usr/bin/python3 "$here/faded_stop.py" "$tmp/stream$n.raw" $rate $tone $(( at_request[n] - rate / 5 )) || failed=1
  done
  [ $failed -eq 0 ] || fail "after $how, a stream's end was not faded"
  echo "$how ended the program with status 0, each of the five streams faded out"
}

# The window manager's close, and a session's end.
for how in close TERM; do
  echo "== $how on $kind"
  close_and_judge "$how"
done
exit 0
