#!/usr/bin/env bash
# Counts the instructions of one run of each program (callgrind), against a minimal static C
# program that writes the same kind of file. Run after `cmake --workflow --preset run`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/run"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

count() {
  (cd "$scratch" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 </dev/null) |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

cc -O2 -static "$root/benchmark/minimal_write.c" -o "$scratch/minimal_write"
floor=$(count "$scratch/minimal_write")
printf '%-14s %10s %8s\n' program instructions ratio
printf '%-14s %10d %8s\n' minimal_write "$floor" 1.00
# The run build lists its programs, a name and a path on each line.
while read -r name program; do
  instructions=$(count "$program")
  printf '%-14s %10d %8s\n' "$name" "$instructions" \
    "$(awk -v a="$instructions" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')"
done <"$build/programs.txt"
