#!/usr/bin/env bash
# The floor check on a copy of the tree: it passes as the tree is, and each
# planted breach makes it fail and name the file.
set -u
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fresh() {
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  (cd "$src" && cp -r platform mordax peltro "$work/tree/") || exit 2
}
expect() {  # name, expected rc, text the output must hold
  out=$("$src/scripts/check-floors.sh" "$work/tree" 2>&1); rc=$?
  if [ "$rc" -ne "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL $1: rc=$rc, wanted $2 and \"$3\" in:"; echo "$out" | head -5; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

fresh
expect "the tree as it is" 0 "every include goes down"

# name | file to change | line appended | text the report must hold
while IFS='|' read -r name file line want; do
  fresh
  printf '%s\n' "$line" >>"$work/tree/$file"
  expect "$name" 1 "$want"
done <<'CASES'
toolkit includes the program|mordax/ui/window_stack.h|#include "mordax/app/startup.h"|mordax/ui/window_stack.h: includes "mordax/app/startup.h"
subsystem includes a sibling|mordax/util/zip_reader.cpp|#include "mordax/xfer/protocol.h"|mordax/util/zip_reader.cpp: includes "mordax/xfer/protocol.h"
serial hardware includes the device layer|platform/serial/pc_hardware.cpp|#include "mordax/comm/status.h"|platform/serial/pc_hardware.cpp: includes "mordax/comm/status.h"
editor includes MORDAX|peltro/editor.cpp|#include "mordax/ui/message_line.h"|peltro/editor.cpp: includes "mordax/ui/message_line.h"
program names a backend|mordax/app/startup.cpp|// a PtyLine here|names a line backend outside platform/serial
CASES

# A library that links less than its sources include.
fresh
echo 'tv_folder_library(mordax_xfer DEPS mordax_ui mordax_comm platform)' >"$work/tree/mordax/xfer/CMakeLists.txt"
expect "library misses a dependency" 1 "mordax/xfer/CMakeLists.txt: links"

[ $failures -eq 0 ] && echo "all cases behave" || { echo "$failures case(s) failed"; exit 1; }
