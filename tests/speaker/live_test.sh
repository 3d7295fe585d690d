#!/usr/bin/env bash
# The native backend on a real private sound server: PulseAudio, or
# PipeWire with pipewire-pulse and wireplumber on a private bus.
# Usage: live_test.sh pulse|pipewire <speaker_live> <Speaker.tpx> <speaker_tone>.
# Exit 77: cannot run here.
set -u
kind=$1 live=$2 tpx=$3 tone=$4
here=$(dirname "$0")
case $kind in
  pulse) tools="pulseaudio pactl" ;;
  pipewire) tools="pipewire wireplumber pipewire-pulse dbus-daemon pactl" ;;
esac
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
. "$here/sound_server.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/speaker-live-XXXXXX")
live_pid=
cleanup() {
  stop_pid "$live_pid"
  stop_sound_server
  rm -rf "$tmp"
}
trap cleanup EXIT
start_sound_server "$kind" "$tmp" || exit 1
export QUINTUNE_SPEAKER_BACKEND=pulse
if [ "$kind" = pulse ]; then
  # An idle null sink holds up the first stream that joins it by a second
  # or two, and then catches up: keep it busy at a short latency, and let
  # one stream through before the measured ones.
  pacat --playback --raw --rate=48000 --channels=2 --format=s16le --latency-msec=20 \
    --device=quintune_null /dev/zero &
  sound_pids+=("$!")
  head -c 48000 /dev/zero | timeout 10 pacat --playback --raw --rate=48000 --channels=2 --format=s16le \
    --latency-msec=20 --device=quintune_null
fi

failed=0
for what in names unique dropout; do
  echo "== $what on $kind"
  timeout 60 "$live" "$what" "$tpx" || { echo "FAIL: $what on $kind"; failed=1; }
done
# What is heard, under our window's timing and under another host's.
for profile in window other-host; do
  for what in heard paths position; do
    echo "== $what on $kind, $profile"
    timeout 60 "$live" "$what" "$tpx" "$profile" || { echo "FAIL: $what on $kind, $profile"; failed=1; }
  done
done

# Seeks while the whole server stands still (PulseAudio: its sink stops
# with it). Stopping pipewire-pulse would stop only our stream's node while
# the graph runs on, a dropout of the server's own.
if [ "$kind" = pulse ]; then
  for profile in window other-host; do
    echo "== held on $kind, $profile"
    timeout 60 "$live" held "$tpx" "$profile" "$SERVER_PID" || { echo "FAIL: held on $kind, $profile"; failed=1; }
    kill -CONT "$SERVER_PID" 2>/dev/null
  done
fi

if [ "$kind" = pipewire ] && "$tone" drivers | grep -qx pipewire; then
  # SDL's own PipeWire backend: the stream has the role and the name the
  # native output gives its streams.
  echo "== role through SDL on pipewire"
  SDL_AUDIODRIVER=pipewire QUINTUNE_SPEAKER_BACKEND=sdl "$tone" play "$tpx" 30 1000 -1200 >/dev/null &
  tone_pid=$!
  shown=$(wait_sink_input Quintune)
  echo "$shown" | grep -E '^(media|application)\.'
  grep -qix 'media.role = "music"' <<<"$shown" || { echo "FAIL: the SDL stream's role is not music"; failed=1; }
  grep -qx 'media.name = "Quintune"' <<<"$shown" || { echo "FAIL: the SDL stream has not its name"; failed=1; }
  stop_pid "$tone_pid"
fi

# The sink the stall test reloads: on PipeWire it must be a module of
# pipewire-pulse's own for pactl to unload it.
reload_sink() {
  local module
  module=$(pactl list short modules | awk -v sink="sink_name=$1" '$2 == "module-null-sink" && index($0, sink) {print $1}')
  [ -n "$module" ] && pactl unload-module "$module"
  pactl load-module module-null-sink "sink_name=$1" "rate=$SOUND_RATE" channels=2 >/dev/null &&
    pactl set-default-sink "$1"
}
stall_sink=quintune_null
if [ "$kind" = pipewire ]; then
  stall_sink=quintune_reloaded
  reload_sink "$stall_sink"
fi
echo "== stall on $kind"
coproc STALL { exec timeout 60 "$live" stall "$tpx" "$SERVER_PID" 2>&1; }
live_pid=$STALL_PID
exec {from_live}<&"${STALL[0]}" {to_live}>&"${STALL[1]}"
reloaded=
while IFS= read -r -t 30 line <&$from_live; do
  echo "$line"
  if [ "$line" = reload ]; then
    reload_sink "$stall_sink" || echo "the sink did not come back"
    echo go >&$to_live
    reloaded=1
  fi
done
wait "$live_pid"
rc=$?
exec {from_live}<&- {to_live}>&-
live_pid=
# Whatever the test did, the server goes on.
kill -CONT "$SERVER_PID" 2>/dev/null
if [ $rc -ne 0 ] || [ -z "$reloaded" ]; then
  echo "FAIL: stall on $kind"; failed=1
fi
[ "$kind" = pipewire ] && pactl set-default-sink quintune_null

echo "== lost on $kind"
coproc LIVE { exec timeout 60 "$live" lost "$tpx" "$SERVER_PID" 2>&1; }
live_pid=$LIVE_PID
# bash forgets the coprocess's descriptors once it ends: keep copies.
exec {from_live}<&"${LIVE[0]}" {to_live}>&"${LIVE[1]}"
restarted=
while IFS= read -r -t 30 line <&$from_live; do
  echo "$line"
  if [ "$line" = restart ]; then
    wait "$SERVER_PID" 2>/dev/null
    restart_sound_server || echo "the server did not come back"
    [ "$kind" = pipewire ] && pactl set-default-sink quintune_null 2>/dev/null
    echo go >&$to_live
    restarted=1
  fi
done
wait "$live_pid"
rc=$?
exec {from_live}<&- {to_live}>&-
live_pid=
if [ $rc -ne 0 ] || [ -z "$restarted" ]; then
  echo "FAIL: lost on $kind"; failed=1
fi
if [ "$kind" = pipewire ]; then
  # A server whose streams are never linked: opening does not wait for it,
  # and the first Play reports it.
  echo "== silent on pipewire without its session manager"
  stop_sound_server
  start_sound_server pipewire-silent "$tmp/silent" || exit 1
  timeout 60 "$live" silent "$tpx" || { echo "FAIL: silent"; failed=1; }
fi
exit $failed
