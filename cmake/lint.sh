#!/bin/sh
# lint.sh SOURCE_DIR BUILD_DIR CLANG_FORMAT CLANG_TIDY WARNING...
#
# Checks every C and C++ source that git tracks under SOURCE_DIR, changing none: clang-format
# must leave it as it is, and clang-tidy must find nothing, with the compile commands of
# BUILD_DIR for the C++ units and the WARNING flags for the C ones (benchmark/minimal_write.c,
# which benchmark/startup_cost.sh compiles itself). Both tools run whatever the other finds.
# clang-tidy runs as many units at once as this process has processors (as taskset leaves
# them), and says each unit as it ends; each problem is printed once, however many units
# include the header it is in. Exits 1 when either tool found something, and says how to fix
# the formatting.
set -eu
source_dir=$1
build_dir=$2
clang_format=$3
clang_tidy=$4
shift 4
cd "$source_dir"
files=$(git ls-files -- '*.c' '*.cpp' '*.h')
report="$build_dir/lint_report"
rm -rf "$report"
mkdir -p "$report"
failed=0

unformatted=""
for file in $files; do
  "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted="$unformatted $file"
done
if [ -n "$unformatted" ]; then
  failed=1
  echo "lint: clang-format would change:"
  printf '  %s\n' $unformatted
  echo "lint: to format them, in $source_dir:"
  echo "  $clang_format -i$unformatted"
else
  echo "lint: clang-format leaves all $(echo "$files" | wc -l) files as they are"
fi

# Each unit's report goes to a file of its own, with a second file when clang-tidy failed on it.
units=$(printf '%s\n' $files | grep '\.c$\|\.cpp$')
jobs=$(nproc)
echo "lint: clang-tidy on $(echo "$units" | wc -l) units, $jobs at a time"
printf '%s\n' $units | xargs -P "$jobs" -I '{}' sh -c '
  unit=$1 build=$2 tidy=$3 report=$4
  shift 4
  out="$report/$(echo "$unit" | tr / _)"
  case $unit in
    *.c) set -- -- -std=c17 "$@" ;;
    *) set -- -p "$build" ;;
  esac
  "$tidy" --quiet "$unit" "$@" >"$out" 2>&1 || : >"$out.failed"
  echo "  $unit"' sh '{}' "$build_dir" "$clang_tidy" "$report" "$@"

# A diagnostic is its first line, file:line:column: warning|error: ..., and the lines of code,
# notes and fixes after it; one that another unit reported already is left out, and so is the
# count of warnings each unit made in headers it skipped.
problems="$report/problems"
for out in "$report"/*; do
  case $out in *.failed) continue ;; esac
  cat "$out"
done | awk '
  /^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$/ { next }
  /^Suppressed [0-9]+ warnings/ || /^Use -header-filter=/ || /^Error while processing / { next }
  /^[^ ]+:[0-9]+:[0-9]+: (warning|error): / { skip = ($0 in seen); seen[$0] = 1 }
  !skip { print }' >"$problems"
if [ -s "$problems" ]; then
  failed=1
  cat "$problems"
  found=$(grep -Ec '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$problems" || :)
  [ "$found" = 1 ] && noun=problem || noun=problems
  echo "lint: clang-tidy found $found $noun"
elif ls "$report"/*.failed >/dev/null 2>&1; then
  failed=1
  for mark in "$report"/*.failed; do
    cat "${mark%.failed}"
  done
  echo "lint: clang-tidy failed without a diagnostic"
else
  echo "lint: clang-tidy finds nothing"
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "lint: clean"
