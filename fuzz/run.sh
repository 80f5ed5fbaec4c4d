#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or the ones named) for a bounded
# time, all at once, then prints a summary: executions, speed, coverage and findings
# per target. A target keeps going after a finding, so that one run reports them all.
# Exits 1 when any target found a crash, a leak, a timeout (one input running for more
# than 10 s) or ran out of memory; every input that did it is kept under
# build/fuzz/fuzz-run/<target>/artifacts/.
#
#   fuzz/run.sh [-t SECONDS_PER_TARGET] [-j PROCESSES_PER_TARGET] [target...]
#
# New inputs that a run finds go to build/fuzz/fuzz-run/<target>/corpus/; the committed
# seeds in fuzz/corpus/<target>/ are only read. A crash input belongs in
# fuzz/regressions/<target>/, which ctest replays in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=1
while getopts "t:j:" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) echo "usage: $0 [-t SECONDS_PER_TARGET] [-j PROCESSES_PER_TARGET] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(obj_reader mesh_readers hull decompose planetri weldtable boxfit covering precise quality)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build/fuzz/fuzz-run
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

pids=()
for t in "${targets[@]}"; do
  exe=build/fuzz/fuzz/fuzz_$t
  [ -x "$exe" ] || { echo "no fuzz target $t" >&2; exit 2; }
  rm -rf "$work/$t/artifacts"
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  # Fork mode runs the inputs in child processes, so that a finding does not end the
  # run; standard output is closed because the library may print to it.
  args=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds"
        -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -artifact_prefix="$work/$t/artifacts/")
  [ -f "fuzz/$t.dict" ] && args+=(-dict="fuzz/$t.dict")
  dirs=("$work/$t/corpus" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  "$exe" "${args[@]}" "${dirs[@]}" >"$work/$t/log" 2>&1 &
  pids+=($!)
done

status=()
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then status[$i]=0; else status[$i]=$?; fi
done

failed=0
printf '\n| target | seconds | processes | executions | executions/s | coverage | corpus | findings |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|\n'
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$work/$t/log
  # The last status line of the fork mode: "#<executions>: cov: <c> ... exec/s <s> ...".
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  speed=$(( ${runs:-0} / seconds ))
  corpus=$(find "$work/$t/corpus" -type f | wc -l)
  findings=$(find "$work/$t/artifacts" -type f | wc -l)
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$t" "$seconds" "$jobs" "${runs:-?}" "$speed" "${cov:-?}" \
    "$corpus" "$findings"
  if [ "${status[$i]}" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "  $t failed (status ${status[$i]}); log: $log" >&2
    find "$work/$t/artifacts" -type f -printf '  input: %p\n' >&2
  fi
done
exit "$failed"
