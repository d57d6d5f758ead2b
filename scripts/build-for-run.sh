#!/usr/bin/env bash
# Builds the given targets for the run scripts: while something is compiled
# the user sees which step it is at (on one line rewritten in a terminal,
# as plain lines into a pipe or a log); once everything is built, nothing is
# shown. A failed build shows its whole output.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ -t 2 ]; then tty=1; else tty=0; fi
"$here/scripts/build.sh" --target "$@" 2>&1 | tee "$log" | awk '
  /Building|Linking/ {
    if (!shown) { print "Building " targets " (the first build takes a few minutes)..."; shown = 1 }
    sub(/^.*\] /, "")
    if (tty) printf "\r\033[K  %.70s", $0; else print "  " $0
    fflush()
  }
  END { if (shown && tty) printf "\r\033[K" }' tty="$tty" targets="$(echo "$*" | tr a-z A-Z | sed "s/ / and /g")" >&2
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  exit "$status"
fi
