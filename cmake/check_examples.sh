#!/bin/sh
# check_examples.sh PAGE WORK_DIR PROGRAM_DIR...
#
# Runs every example of the manual page PAGE, a block of "$ command" lines each followed by what
# it prints, in a fresh WORK_DIR with the suite's programs (in the PROGRAM_DIRs) first on the
# PATH, and fails unless every command exits 0, prints nothing on standard error and prints on
# standard output exactly what the page shows.
set -eu
page=$1
work=$2
shift 2
for directory do
  PATH="$directory:$PATH"
done
export PATH
expected="$work.expected"
rm -rf "$work" "$expected"
mkdir -p "$work" "$expected"

# Each command of the EXAMPLES section goes to N.command, its line in the page to N.line and
# what it prints to N.shown. The page's escapes for a minus sign and a backslash stand for those
# characters.
awk -v out="$expected" '
  /^\.SH EXAMPLES$/ { inside = 1; next }
  /^\.SH / { inside = 0 }
  !inside { next }
  /^\.EX$/ { block = 1; current = 0; next }
  /^\.EE$/ { block = 0; next }
  !block { next }
  {
    line = $0
    gsub(/\\-/, "-", line)
    gsub(/\\e/, "\\\\", line)
    if (line ~ /^\$ /) {
      current = ++count
      print substr(line, 3) > (out "/" current ".command")
      print NR > (out "/" current ".line")
      printf "" > (out "/" current ".shown")
    } else if (current) {
      print line > (out "/" current ".shown")
    }
  }' "$page"

count=0
while [ -f "$expected/$((count + 1)).command" ]; do
  count=$((count + 1))
  command=$(cat "$expected/$count.command")
  status=0
  (cd "$work" && sh -c "$command") >"$expected/$count.printed" 2>"$expected/$count.errors" ||
    status=$?
  if [ "$status" -ne 0 ] || [ -s "$expected/$count.errors" ] ||
     ! cmp -s "$expected/$count.printed" "$expected/$count.shown"; then
    printf "%s:%s: '%s' exited with %s, printed\n" "$page" "$(cat "$expected/$count.line")" \
      "$command" "$status" >&2
    cat "$expected/$count.printed" "$expected/$count.errors" >&2
    printf 'instead of\n' >&2
    cat "$expected/$count.shown" >&2
    exit 1
  fi
done
if [ "$count" -eq 0 ]; then
  printf '%s shows no example commands\n' "$page" >&2
  exit 1
fi
printf '%s: %s example commands print what the page shows\n' "$page" "$count"
