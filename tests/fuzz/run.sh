#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, side by side.
#   tests/fuzz/run.sh <fuzz build dir> <seconds> [target ...]
# New inputs go to <build>/corpus/<target> (the committed corpus is only
# read); a crash leaves its input in <build>/artifacts/ and fails the run.
# Prints the executions of each target and their total.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$1 seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_reader seeding error_recovery text_reader)

mkdir -p "$build/artifacts"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -dict="tests/fuzz/$target.dict" -artifact_prefix="$build/artifacts/$target-" \
    -print_final_stats=1 "$build/corpus/$target" "tests/fuzz/corpus/$target" \
    >"$build/fuzz_$target.log" 2>&1 &
  pids+=($!)
done

status=0 total=0
for i in "${!targets[@]}"; do
  target=${targets[$i]} log="$build/fuzz_${targets[$i]}.log"
  if ! wait "${pids[$i]}"; then
    status=1
    echo "fuzz_$target FAILED; its log ($log) ends:" >&2
    tail -n 60 "$log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  total=$((total + ${runs:-0}))
  echo "fuzz_$target: ${runs:-0} executions in ${seconds}s"
done
echo "fuzz: $total executions in total"
exit $status
