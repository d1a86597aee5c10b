#!/usr/bin/env bash
# Runs the fuzz target in WORKERS processes side by side for SECONDS each,
# sharing one working corpus, and fails if any of them found a fault. Each
# worker writes its own log (libFuzzer's fuzz-N.log in the current folder);
# a failed run prints them, since only they hold the report. An input that
# failed is kept beside the working corpus (crash-*, leak-*, timeout-*).
# Usage: run-workers.sh FUZZER WORKERS SECONDS CORPUS SEEDS
set -u
fuzzer=$1 workers=$2 seconds=$3 corpus=$4 seeds=$5
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cd "$logs" || exit 1
ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -jobs="$workers" -workers="$workers" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$(cd "$(dirname "$corpus")" && pwd)/" \
    "$corpus" "$seeds" >/dev/null 2>&1
status=$?
total=0
for log in fuzz-*.log; do
    [ -e "$log" ] || continue
    done_line=$(grep -a 'DONE' "$log" | tail -n 1)
    runs=${done_line%%[!#0-9]*}
    total=$((total + ${runs#\#}))
done
echo "inputs tried: $total in $seconds s over $workers workers"
if [ "$status" -ne 0 ]; then
    for log in fuzz-*.log; do
        echo "==> $log"
        cat "$log"
    done
fi
exit "$status"
