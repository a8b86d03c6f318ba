#!/bin/sh
# check_page.sh PAGE
#
# Renders the manual page PAGE with man's warnings on, and fails if man fails, warns or renders
# nothing.
set -eu
if ! warnings=$(man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null) || [ -n "$warnings" ] ||
   [ -z "$(man -E UTF-8 -l "$1")" ]; then
  printf 'man renders %s with warnings:\n%s\n' "$1" "$warnings" >&2
  exit 1
fi
