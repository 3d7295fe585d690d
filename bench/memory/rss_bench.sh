#!/usr/bin/env bash
# The program's resident memory with 0 to 5 slots playing 10-minute
# 128 kbit/s files, each started from the command line, the Speaker
# writing to its file sink in real time, the window on the offscreen
# platform under a private session bus. Then what one slot costs with a
# tagless 30-hour file, whose seek index the open builds, against a
# 10-minute file of the same kind; and the reads one slot makes over a
# whole 10-minute file: read calls (strace), and the device's reads with
# the file out of the page cache; and the same on a slow disk of our own
# (FUSE), which counts the read requests that reach it, once keeping the
# page cache and once dropping it at each open.
# Configured into the build by CMake; prints figures, never fails on them.
# RSS_RUNS (default 3): runs per count of slots, the median printed.
# RSS_BIN_DIR: another folder with quintune and its plug-ins, to compare.
# RSS_PARTS (default "slots index reads slow"): which of the four to run.
# SLOW_DELAY_MS (default 8): what each read request waits on the slow disk.
set -u
bin_dir=${RSS_BIN_DIR:-@QUINTUNE_BIN_DIR@}
program=$bin_dir/quintune
data=@PROJECT_BINARY_DIR@/bench-data
runs=${RSS_RUNS:-3}
parts=" ${RSS_PARTS:-slots index reads slow} "
slow_fs=@SLOW_FS@
delay=${SLOW_DELAY_MS:-8}

for t in sox lame dbus-daemon; do
  command -v "$t" >/dev/null || { echo "skipped: $t is not installed"; exit 0; }
done
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

# make_audio FILE SECONDS LAME-OPTIONS: synthesized, encoded once, kept.
make_audio() {
  [ -s "$1" ] && return 0
  sox -R -D -q -n -r 44100 -c 2 -b 16 -t wav - synth "$2" sine 100-4000 sine 3000-200 gain -6 2>/dev/null |
    lame --quiet $3 - "$1.part" && mv "$1.part" "$1"
}
# join FILE PIECE COPIES: as cat joins them.
join_audio() {
  [ -s "$1" ] && return 0
  for _ in $(seq "$3"); do cat "$2"; done >"$1.part" && mv "$1.part" "$1"
}
mkdir -p "$data"
file=$data/rss-600s-128k.mp3
small10=$data/rss-600s-24k-8k-tagless.mp3
piece=$data/rss-60s-24k-8k-tagless.mp3
small30h=$data/rss-30h-24k-8k-tagless.mp3
make_audio "$file" 600 "-b 128" && make_audio "$small10" 600 "-t -b 8 -m m --resample 24" &&
  make_audio "$piece" 60 "-t -b 8 -m m --resample 24" && join_audio "$small30h" "$piece" 1800 || exit 1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rss-bench-XXXXXX")
bus=
pid=
slow_pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  if [ -n "$slow_pid" ]; then
    fusermount3 -u "$tmp/slow" 2>/dev/null || umount "$tmp/slow" 2>/dev/null
    kill "$slow_pid" 2>/dev/null
  fi
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR=$tmp/runtime QT_QPA_PLATFORM=offscreen
dbus-daemon --session --nofork --nopidfile --address="unix:path=$tmp/runtime/bus" >/dev/null 2>&1 &
bus=$!
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/runtime/bus
for _ in $(seq 50); do [ -S "$tmp/runtime/bus" ] && break; sleep 0.1; done

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# wait_playing COUNT BYTES: until COUNT sink files each hold BYTES, at most 30 s.
wait_playing() {
  local count=$1 bytes=$2 n f
  for _ in $(seq 300); do
    n=0
    for f in "$tmp"/sink/*.wav; do
      [ -f "$f" ] && [ "$(stat -c %s "$f")" -ge "$bytes" ] && n=$((n + 1))
    done
    [ "$n" -ge "$count" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# start FILE...: the program playing them; PID. The window shows within 20 s.
start() {
  rm -rf "$tmp/sink" && mkdir "$tmp/sink"
  QUINTUNE_SPEAKER_SINK=$tmp/sink "$program" "$@" >"$tmp/program.log" 2>&1 &
  pid=$!
}
stop() {
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}

# rss_playing FILE RATE COUNT: the largest RSS in kB over 2 s, once COUNT
# slots have played FILE, of that sample rate, for 3 s (0: the idle window,
# 3 s after it shows).
rss_playing() {
  local f=$1 rate=$2 count=$3 files=() most=0 r i
  for i in $(seq "$count"); do files+=("$f"); done
  start "${files[@]}"
  if [ "$count" -gt 0 ]; then
    # 3 s of 16-bit stereo at the stream's rate, and the WAV header.
    wait_playing "$count" $((rate * 4 * 3 + 44)) || { echo "  did not play: $(cat "$tmp/program.log")" >&2; stop; return 1; }
  else
    for _ in $(seq 200); do [ -n "$(rss_kb "$pid")" ] && break; sleep 0.1; done
    sleep 3
  fi
  for _ in $(seq 10); do
    r=$(rss_kb "$pid")
    [ -n "$r" ] && [ "$r" -gt "$most" ] && most=$r
    sleep 0.2
  done
  stop
  echo "$most"
}

echo "program: $program"
if [[ $parts == *" slots "* ]]; then
echo "RSS with N slots playing $(basename "$file") (median of $runs runs, MB):"
printf "%-6s %8s %10s\n" slots RSS "per slot"
idle=
for count in 0 1 2 3 4 5; do
  : >"$tmp/runs"
  for _ in $(seq "$runs"); do rss_playing "$file" 44100 "$count" >>"$tmp/runs" || exit 1; done
  m=$(median <"$tmp/runs")
  [ "$count" -eq 0 ] && idle=$m
  if [ "$count" -gt 0 ]; then
    per=$(awk -v m="$m" -v i="$idle" -v n="$count" 'BEGIN { printf "%.2f", (m - i) / n / 1024 }')
  else
    per=-
  fi
  printf "%-6s %8.1f %10s\n" "$count" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" "$per"
done
fi

if [[ $parts == *" index "* ]]; then
echo
echo "one slot, tagless 24 kHz 8 kbit/s mono: the seek index of a 30-hour file (median of $runs runs, MB):"
: >"$tmp/short"; : >"$tmp/long"
for _ in $(seq "$runs"); do
  rss_playing "$small10" 24000 1 >>"$tmp/short" || exit 1
  rss_playing "$small30h" 24000 1 >>"$tmp/long" || exit 1
done
awk -v s="$(median <"$tmp/short")" -v l="$(median <"$tmp/long")" -v b="$(stat -c %s "$small30h")" 'BEGIN {
  printf "10 min: %.1f MB, 30 h: %.1f MB, difference %.2f MB for %.0f MB of file\n", s / 1024, l / 1024, (l - s) / 1024, b / 1e6 }'
fi

# The reads of one slot over the whole 10-minute file, decoded as fast as
# it goes, the file first put out of the page cache: the read calls the
# program made (strace; those of an idle window taken off), what the
# device read for it, and the device's count of reads meanwhile.
if [[ $parts == *" reads "* ]]; then
command -v strace >/dev/null || { echo "reads: skipped, strace is not installed"; exit 0; }
dev_stat=/sys/dev/block/$(stat -c '%d' "$data" | awk '{ printf "%d:%d", int($1 / 256), $1 % 256 }')/stat
device_reads() { [ -r "$dev_stat" ] && awk '{ print $1 }' "$dev_stat" || echo 0; }
# calls_in SUMMARY NAME: the calls column of strace's summary for NAME.
calls_in() { awk -v n="$2" '$NF == n { print $4 }' "$1" | head -n1; }
# traced FILE...: runs the program under strace until each sink file holds
# 599 s of audio (none: 3 s after the window shows); sets PREADS, ADVICE,
# READ_BYTES and DEVICE_READS.
traced() {
  local before
  rm -rf "$tmp/sink" && mkdir "$tmp/sink"
  [ $# -gt 0 ] && dd if="$1" iflag=nocache count=0 status=none
  before=$(device_reads)
  QUINTUNE_SPEAKER_SINK=$tmp/sink QUINTUNE_SPEAKER_SINK_FAST=1 \
    strace -f -qq -c -o "$tmp/strace" -e trace=pread64,fadvise64 "$program" "$@" >"$tmp/program.log" 2>&1 &
  local tracer=$!
  for _ in $(seq 100); do pid=$(pgrep -P "$tracer" | head -n1); [ -n "$pid" ] && break; sleep 0.1; done
  if [ $# -gt 0 ]; then
    wait_playing 1 $((599 * 44100 * 4)) || echo "  did not play to the end" >&2
  else
    for _ in $(seq 200); do [ -n "$(rss_kb "$pid")" ] && break; sleep 0.1; done
    sleep 3
  fi
  READ_BYTES=$(awk '/^read_bytes:/ { print $2 }' "/proc/$pid/io")
  DEVICE_READS=$(( $(device_reads) - before ))
  stop
  wait "$tracer" 2>/dev/null
  PREADS=$(calls_in "$tmp/strace" pread64); PREADS=${PREADS:-0}
  ADVICE=$(calls_in "$tmp/strace" fadvise64); ADVICE=${ADVICE:-0}
}
traced
idle_preads=$PREADS idle_advice=$ADVICE
traced "$file"
echo
echo "one slot over the whole of $(basename "$file") ($(stat -c %s "$file") bytes), from a cold page cache:"
awk -v p=$((PREADS - idle_preads)) -v a=$((ADVICE - idle_advice)) -v b="$READ_BYTES" -v d="$DEVICE_READS" 'BEGIN {
  printf "pread calls %d (%.3f per second of audio), read-ahead requests %d; the device read %.1f MB for it in %d reads (all the machine'"'"'s)\n",
    p, p / 600, a, b / 1e6, d }'
fi

[[ $parts == *" slow "* ]] || exit 0
echo
if [ -z "$slow_fs" ] || ! command -v fusermount3 >/dev/null || ! command -v strace >/dev/null; then
  echo "slow disk: skipped, it needs libfuse3 (fuse3) and strace"
  exit 0
fi
# One slot over the whole file on the slow disk; $1 is the disk's option
# for its page cache, $2 says what it is.
slow_run() {
  mkdir -p "$tmp/slow"
  "$slow_fs" --source="$data" --delay-ms="$delay" $1 "$tmp/slow" -s -f 2>"$tmp/slow.log" &
  slow_pid=$!
  for _ in $(seq 100); do [ -f "$tmp/slow/.reads" ] && break; sleep 0.1; done
  [ -f "$tmp/slow/.reads" ] || { echo "slow disk: could not mount it: $(cat "$tmp/slow.log")"; exit 0; }
  slow_file=$tmp/slow/$(basename "$file")
  rm -rf "$tmp/sink" && mkdir "$tmp/sink"
  t0=$(date +%s%N)
  QUINTUNE_SPEAKER_SINK=$tmp/sink QUINTUNE_SPEAKER_SINK_FAST=1 \
    strace -f -qq -T -o "$tmp/strace-T" -e trace=pread64,fadvise64 "$program" "$slow_file" >"$tmp/program.log" 2>&1 &
  tracer=$!
  for _ in $(seq 100); do pid=$(pgrep -P "$tracer" | head -n1); [ -n "$pid" ] && break; sleep 0.1; done
  wait_playing 1 $((599 * 44100 * 4)) || echo "  did not play to the end" >&2
  t1=$(date +%s%N)
  read -r _ served _ served_bytes <"$tmp/slow/.reads"
  stop
  wait "$tracer" 2>/dev/null
  # The file's own read calls: those on the descriptor the program opened it on.
  longest=$(awk '/pread64\(/ && /<[0-9.]+>$/ { t = $NF; gsub(/[<>]/, "", t); if (t > m) m = t } END { printf "%.1f", m * 1000 }' "$tmp/strace-T")
  echo "one slot over the whole of $(basename "$file") on a slow disk (each read request waits $delay ms, one at a time) that $2:"
  awk -v r="$served" -v b="$served_bytes" -v t=$(( (t1 - t0) / 1000000 )) -v l="$longest" 'BEGIN {
    printf "the disk served %d read requests (%.3f per second of audio), %.1f MB; decoded in %d ms; the longest read call waited %s ms\n",
      r, r / 600, b / 1e6, t, l }'
  fusermount3 -u "$tmp/slow" 2>/dev/null || umount "$tmp/slow" 2>/dev/null
  kill "$slow_pid" 2>/dev/null
  wait "$slow_pid" 2>/dev/null
  slow_pid=
}
slow_run --keep-cache "keeps the page cache, as a local disk"
slow_run "" "drops the page cache at each open, as FUSE's default and many network mounts"
