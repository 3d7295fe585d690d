#!/bin/bash
# fuzz-long.sh <chain_fuzzer> <work dir> <fixtures dir>: the long campaign
# (make fuzz-long). FUZZ_JOBS workers (2) for FUZZ_SECONDS, or FUZZ_HOURS
# (1), on inputs up to FUZZ_MAX_LEN bytes (1 MB), seeded with the corpus
# kept in the tree, the seeds of make-seeds.sh, the fixtures and the
# regressions. At the end the grown corpus is minimised with -merge=1 into
# the tree's corpus, of inputs up to FUZZ_CORPUS_MAX_LEN bytes (16 KB) and
# FUZZ_CORPUS_KB in all (400), the largest dropped first. What it finds
# lands in <work dir>/artifacts; copy each into tests/fuzz/regressions/.
set -euo pipefail

fuzzer=$(realpath "${1:?usage: fuzz-long.sh <chain_fuzzer> <work dir> <fixtures dir>}")
mkdir -p "${2:?}"
work=$(cd "$2" && pwd)
fixtures=$(realpath "${3:?}")
here=$(cd "$(dirname "$0")" && pwd)
tree=$here/corpus

jobs=${FUZZ_JOBS:-2}
max_len=${FUZZ_MAX_LEN:-1048576}
corpus_max_len=${FUZZ_CORPUS_MAX_LEN:-16384}
corpus_kb=${FUZZ_CORPUS_KB:-400}
if [ -n "${FUZZ_SECONDS:-}" ]; then
    seconds=$FUZZ_SECONDS
else
    seconds=$(awk -v hours="${FUZZ_HOURS:-1}" 'BEGIN { printf "%d", hours * 3600 }')
fi

bash "$here/make-seeds.sh" "$work/seeds"
mkdir -p "$work/corpus" "$work/artifacts" "$work/logs" "$tree"
rm -f "$work/logs"/fuzz-*.log

# Each job writes its log, fuzz-<job>.log, where it runs; all of them add
# to the first corpus folder and reload it from the others.
echo "fuzzing for $seconds s with $jobs workers; logs in $work/logs"
(cd "$work/logs" && "$fuzzer" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=4096 -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$tree" "$work/seeds" "$fixtures" "$here/regressions") > "$work/logs/jobs.log" 2>&1 || true

# Minimised afresh: the smallest inputs that keep every feature of the
# tree's corpus, the grown one and the seeds. First what the first 2 KB of
# an input reach, then what 8 KB and the whole add: most features live in
# an input's first frames, and small inputs keep the tree small.
rm -rf "$work/merged"
mkdir "$work/merged"
: > "$work/logs/merge.log"
for len in 2048 8192 "$corpus_max_len"; do
    "$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=4096 -max_len="$len" \
        "$work/merged" "$tree" "$work/corpus" "$work/seeds" >> "$work/logs/merge.log" 2>&1
done
# The tree keeps a few hundred KB: the largest inputs go first.
while [ "$(du -sk --apparent-size "$work/merged" | cut -f1)" -gt "$corpus_kb" ]; do
    rm -f "$(ls -S "$work/merged"/* | head -1)"
done
find "$tree" -type f ! -name .keep -delete
cp "$work/merged"/* "$tree"/

echo "== final stats of each job"
for log in "$work/logs"/fuzz-*.log; do
    echo "-- $(basename "$log")"
    grep -E "DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added" "$log" || true
done
echo "== merge"
grep -E "MERGE-OUTER: [0-9]+ new files" "$work/logs/merge.log" || true
echo "== tree corpus: $(find "$tree" -type f ! -name .keep | wc -l) files, $(du -sh --apparent-size "$tree" | cut -f1)"
echo "== findings"
ls -l "$work/artifacts"
