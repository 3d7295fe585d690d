#!/usr/bin/env bash
# The output on a real private PulseAudio and on a real private PipeWire
# (pipewire, wireplumber and pipewire-pulse) beside five `mpg123 -o pulse`,
# and the chain's instructions under callgrind beside `mpg123 -t`.
# Configured into the build by CMake; prints figures, never fails on them.
# BENCH_SECONDS (default 20): how long each player is measured.
# BENCH_SERVERS (default "pulse pipewire"): the servers, those installed.
# BENCH_CALLGRIND=0: leave out the instruction counts.
set -u
tool=@SERVER_BENCH_TOOL@
speaker_bench=@SPEAKER_BENCH@
source_dir=@PROJECT_SOURCE_DIR@
data=@PROJECT_BINARY_DIR@/bench-data
seconds=${BENCH_SECONDS:-20}
servers=${BENCH_SERVERS:-pulse pipewire}

for t in pactl mpg123 sox lame valgrind callgrind_annotate; do
  command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 0; }
done
. "$source_dir/tests/speaker/sound_server.sh"

# Files made once and kept: music-like (a sweep over a chord), long enough
# for the settling and the measurement.
mkdir -p "$data"
make_file() {
  local name=$1 length=$2; shift 2
  [ -s "$data/$name" ] && return 0
  sox -q -n -r 44100 -c 2 -b 16 "$data/$name.wav" synth "$length" sine 300-3000 sine 440 remix 1 2 gain -3 &&
    lame --quiet "$@" "$data/$name.wav" "$data/$name" && rm -f "$data/$name.wav"
}
# The played file is named by its length: one made for a shorter run
# would end before the measurement does.
played=server-cbr192-$((seconds + 10))s.mp3
make_file "$played" $((seconds + 10)) -b 192 || exit 1
make_file callgrind-cbr320.mp3 20 -b 320 || exit 1
make_file callgrind-vbr.mp3 20 -V 2 || exit 1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/server-bench-XXXXXX")
trap 'stop_sound_server; rm -rf "$tmp"' EXIT
for kind in $servers; do
  case $kind in
    pulse) needs="pulseaudio" name=PulseAudio ;;
    pipewire) needs="pipewire wireplumber pipewire-pulse dbus-daemon" name=PipeWire ;;
    *) echo "unknown server $kind"; continue ;;
  esac
  missing=
  for t in $needs; do command -v "$t" >/dev/null || missing=$t; done
  [ -n "$missing" ] && { echo "$name skipped: $missing is not installed"; continue; }
  (
    start_sound_server "$kind" "$tmp/$kind" 44100 || exit 1
    # shellcheck disable=SC2086 # one argument per process
    "$tool" play "$data/$played" "$seconds" "$name" $SERVER_PIDS
    echo "StopStream to PlayStream's return on $name, libpulse (goal: median at most 2 ms, p99 at most 15 ms):"
    QUINTUNE_SPEAKER_BACKEND=pulse "$speaker_bench" --benchmark_filter=device 2>&1 | grep -E 'StopToReturn|error'
    stop_sound_server
  )
done
[ "${BENCH_CALLGRIND:-1}" = 0 ] && exit 0

echo "instructions (callgrind), the whole chain, open included, into the fast sink, beside mpg123 -t:"
total() { grep -m1 '^totals:' "$1" | awk '{print $2}'; }
for f in callgrind-cbr320.mp3 callgrind-vbr.mp3; do
  mkdir -p "$tmp/sink"
  valgrind -q --tool=callgrind --callgrind-out-file="$tmp/chain.out" "$tool" decode "$data/$f" "$tmp/sink" ||
    { echo "  $f: the chain failed under callgrind"; continue; }
  valgrind -q --tool=callgrind --callgrind-out-file="$tmp/mpg.out" mpg123 -q -t "$data/$f" ||
    { echo "  $f: mpg123 failed under callgrind"; continue; }
  chain=$(total "$tmp/chain.out") mpg=$(total "$tmp/mpg.out")
  # The Speaker's own functions, by the object their code is in.
  speaker=$(callgrind_annotate --threshold=100 "$tmp/chain.out" 2>/dev/null |
    awk '/Speaker\.tpx\]/ { gsub(",", "", $1); s += $1 } END { print s + 0 }')
  awk -v f="$f" -v c="$chain" -v m="$mpg" -v s="$speaker" 'BEGIN {
    printf "  %-22s chain %6.1f M, mpg123 -t %6.1f M: %.3f x (goal: at most 1.15 x); the Speaker %.2f %% of the chain (goal: at most 5 %%)\n",
      f, c / 1e6, m / 1e6, c / m, 100 * s / c }'
  rm -rf "$tmp/sink"
done
exit 0
