#!/usr/bin/env bash
# Plays a 1 kHz tone through Speaker.tpx into a private sound server's null
# sink and checks what the sink's monitor recorded: the tone's frequency and
# its level, once at full volume and once at -12 dB. Then drives five
# devices at once through pause, resume, a seek and stop.
# Usage: pulse_test.sh <speaker_tone> <Speaker.tpx>. Exit 77: cannot run here.
set -u
tone=$1
tpx=$2
rate=48000

for tool in pulseaudio pacat parec pactl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if ! "$tone" drivers | grep -qx pulseaudio; then
  echo "skipped: this SDL2 build has no pulseaudio backend"; exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/speaker-sound-XXXXXX")
mkdir -p "$tmp/home" "$tmp/runtime"
server_pid= keepalive_pid= rec_pid=

# stop_pid
. "$(dirname "${BASH_SOURCE[0]}")/sound_server.sh"
cleanup() {
  stop_pid "$rec_pid"
  stop_pid "$keepalive_pid"
  stop_pid "$server_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/runtime PULSE_RUNTIME_PATH=$tmp/runtime
export PULSE_SERVER=unix:$tmp/native
export SDL_AUDIODRIVER=pulseaudio
unset QUINTUNE_SPEAKER_SINK QUINTUNE_SPEAKER_SINK_FAST SDL_AUDIO_DEVICE_NAME

cat >"$tmp/default.pa" <<PA
load-module module-null-sink sink_name=quintune_null rate=$rate channels=2
load-module module-native-protocol-unix auth-anonymous=1 socket=$tmp/native
set-default-sink quintune_null
PA

pulseaudio --system=false -n --daemonize=no --exit-idle-time=-1 --enable-memfd=no \
  -F "$tmp/default.pa" >"$tmp/server.log" 2>&1 &
server_pid=$!
up=
for _ in $(seq 100); do
  if timeout 2 pactl info >/dev/null 2>&1; then up=1; break; fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$up" ]; then
  echo "the sound server did not come up:"; cat "$tmp/server.log"; exit 1
fi

# An idle null sink holds up the first stream that joins it, and one busy
# with a stream of long latency renders in long blocks: keep it busy with
# silence at a short latency.
pacat --playback --raw --rate=$rate --channels=2 --format=s16le --latency-msec=20 \
  --device=quintune_null /dev/zero &
keepalive_pid=$!

failed=0
pass() {
  local volume=$1 dbfs=$2 seconds=1.0
  local rec=$tmp/rec$volume.raw
  parec --raw --rate=$rate --channels=2 --format=s16le --device=quintune_null.monitor >"$rec" &
  rec_pid=$!
  for _ in $(seq 100); do
    [ -s "$rec" ] && break
    sleep 0.05
  done
  if ! timeout 30 "$tone" play "$tpx" $seconds 1000 "$volume"; then
    echo "FAIL: playing at volume $volume"; failed=1
  fi
  # The tone's end is still on its way through the server: stop recording
  # once the recording holds 0.3 s more (the keep-alive's silence), bounded.
  local want=$(( $(stat -c %s "$rec") + rate * 4 * 3 / 10 ))
  for _ in $(seq 200); do
    [ "$(stat -c %s "$rec")" -ge "$want" ] && break
    sleep 0.05
  done
  stop_pid "$rec_pid"
  rec_pid=
  if ! timeout 30 "$tone" analyze "$rec" $rate 1000 "$dbfs" $seconds; then
    echo "FAIL: the recording at volume $volume"; failed=1
  fi
}
# The SDL stream carries its name. (SDL 2.26's PulseAudio backend sets no
# role; its PipeWire one does, checked by the live test on PipeWire.)
"$tone" play "$tpx" 30 1000 -1200 >/dev/null &
tone_pid=$!
shown=$(wait_sink_input Quintune)
echo "$shown"
grep -qx 'media.name = "Quintune"' <<<"$shown" || { echo "FAIL: the SDL stream has not its name"; failed=1; }
stop_pid "$tone_pid"

# A sine of -6 dBFS peak is -9.03 dBFS RMS.
pass 0 -9.03
pass -1200 -21.03
if ! timeout 60 "$tone" control "$tpx" 5; then
  echo "FAIL: pause, seek and stop on five devices"; failed=1
fi
# Last: the server dies under five playing devices. SDL's own PulseAudio
# backend leaks a little of libpulse's state once its server is gone, and
# libpulse's frames do not unwind to say whose; so under the address
# sanitizer this one step runs without its leak check (the address checks
# stay on, and every step before it is checked for leaks as well).
stop_pid "$keepalive_pid"
keepalive_pid=
if ! ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" timeout 60 "$tone" lost "$tpx" "$server_pid"; then
  echo "FAIL: a lost server on SDL"; failed=1
fi
wait "$server_pid" 2>/dev/null
server_pid=
exit $failed
