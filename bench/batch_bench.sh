#!/usr/bin/env bash
# Batch throughput: COUNT copies of the sample mug decomposed one command per mesh
# (each on every core), and by one batch run with several meshes at a time.
#   bench/batch_bench.sh [build/release/cli/tolvex] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
tolvex=$(realpath "${1:-build/release/cli/tolvex}")
count=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for ((k = 0; k < count; ++k)); do cp examples/mug.obj "$work/in/m$k.obj"; done
cores=$(nproc)

seconds() {  # the wall seconds of the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

row() {  # label, command...
  local label=$1
  shift
  rm -rf "$work/out"
  local s
  s=$(seconds "$@")
  awk -v l="$label" -v s="$s" -v n="$count" 'BEGIN { printf "| %s | %.2f | %.1f |\n", l, s, n / s }'
}

one_by_one() {
  mkdir -p "$work/out"
  for f in "$work"/in/*.obj; do "$tolvex" "$f" -o "$work/out/$(basename "$f" .obj).hulls.obj" -q; done
}

echo "$count meshes of 6888 triangles, $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| run | seconds | meshes/s |"
echo "|---|---:|---:|"
row "one command per mesh, all threads each" one_by_one
row "batch, --jobs 1 (all threads each)" "$tolvex" "$work/in" -o "$work/out" -q --jobs 1
row "batch, --jobs 4" "$tolvex" "$work/in" -o "$work/out" -q --jobs 4
row "batch, default ($cores meshes at a time, 1 thread each)" "$tolvex" "$work/in" -o "$work/out" -q
package=$(dirname "$(dirname "$tolvex")")/python
if [ -d "$package/tolvex" ]; then
  row "tolvex.batch, local processes (default)" env PYTHONPATH="$package" /usr/bin/python3 -c \
      "import sys, tolvex; sys.exit(tolvex.batch(sys.argv[1], sys.argv[2])['counts']['failed'])" "$work/in" "$work/out"
fi
