#!/bin/sh
# Runs each fuzz target (the reader's and fuzz_export) in turn for SECONDS from its corpus in
# CORPUS/TARGET/, and prints per target the executions, the coverage ("cov:" edges, "ft:" features) and the
# corpus size libFuzzer reports at the end. A crashing input is saved under
# /tmp/kelpsift-fuzz/TARGET-... and the run stops with the end of that target's log.
# Usage: fuzz/run.sh BUILD CORPUS SECONDS [TARGET...]   (FUZZ_FLAGS: further libFuzzer options)
set -u
build=$1
corpus=$2
seconds=$3
shift 3
targets=${*:-"file_hbam7 file_older chunks_hbam7 chunks_older text container walks protobuf steps export"}
artifacts=/tmp/kelpsift-fuzz
mkdir -p "$artifacts" "$build/logs"
status=0
for target in $targets; do
  log="$build/logs/$target.log"
  # shellcheck disable=SC2086  # FUZZ_FLAGS holds several options
  "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" ${FUZZ_FLAGS:-} "$corpus/$target" >"$log" 2>&1
  result=$?
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(echo "$last" | sed -n 's/.* corp: \([^ ]*\).*/\1/p')
  printf 'fuzz_%-14s %10s runs in %ss  cov: %-6s ft: %-6s corpus: %s\n' \
    "$target" "${runs:-?}" "$seconds" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  if [ "$result" -ne 0 ]; then
    echo "fuzz_$target failed (exit $result); the end of $log:"
    tail -n 40 "$log"
    status=1
    break
  fi
done
exit $status
