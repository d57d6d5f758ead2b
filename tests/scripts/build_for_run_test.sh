#!/usr/bin/env bash
# The run scripts' build step: silent when everything is built, a progress line
# while something compiles, the whole output when the build fails. A stand-in
# build.sh plays cmake's output.
set -u
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$src/scripts/build-for-run.sh" "$work/scripts/"
failures=0

# name | what the stand-in prints | its exit status | expected status | text wanted ("" = no output at all)
while IFS='|' read -r name lines rc want_rc want; do
  printf '#!/bin/sh\nprintf "%s"\nexit %s\n' "$lines" "$rc" >"$work/scripts/build.sh"
  chmod +x "$work/scripts/build.sh"
  out=$("$work/scripts/build-for-run.sh" mordax peltro 2>&1); got=$?
  if [ "$got" -ne "$want_rc" ] || { [ -z "$want" ] && [ -n "$out" ]; } || { [ -n "$want" ] && ! grep -qF -- "$want" <<<"$out"; }; then
    echo "FAIL $name: status $got, output: $out"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done <<'CASES'
built already|[100%%] Built target mordax\n[100%%] Built target peltro\n|0|0|
compiling|[ 40%%] Building CXX object mordax/app/x.cpp.o\n[100%%] Linking CXX executable mordax\n|0|0|Building MORDAX and PELTRO
failing|[ 40%%] Building CXX object x.o\nx.cpp:1: error: no such thing\n|2|2|x.cpp:1: error: no such thing
CASES
# Into a pipe the progress is plain lines; in a terminal one line rewritten.
printf '#!/bin/sh\nprintf "[ 40%%%%] Building CXX object a.o\\n[ 90%%%%] Linking CXX executable mordax\\n"\n' >"$work/scripts/build.sh"
out=$("$work/scripts/build-for-run.sh" mordax 2>&1)
if grep -q $'\033' <<<"$out" || ! grep -qx '  Building CXX object a.o' <<<"$out" || ! grep -qx '  Linking CXX executable mordax' <<<"$out"; then
  echo "FAIL piped progress: $(printf '%q' "$out")"; failures=$((failures + 1))
else
  echo "ok   piped progress"
fi
if command -v script >/dev/null; then
  out=$(script -qec "$work/scripts/build-for-run.sh mordax" /dev/null 2>&1)
  if ! grep -q $'\r\033\[K  Linking CXX executable mordax' <<<"$out"; then
    echo "FAIL progress in a terminal: $(printf '%q' "$out")"; failures=$((failures + 1))
  else
    echo "ok   progress in a terminal"
  fi
fi
[ $failures -eq 0 ] && echo "all cases behave" || exit 1
