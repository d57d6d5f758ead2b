#!/usr/bin/env bash
# Times YMODEM-G between two MORDAX programs, each the real binary in a tmux
# pane of its own: the sender makes a pseudo-terminal for COM1, the receiver
# opens its slave as a serial device; PgUp on the sender, then PgDn on the
# receiver. Beside it, in the same round: sb sending to a MORDAX that receives
# with YMODEM-G, lrzsz's own pair (sb -> rb: rb has no YMODEM-G, so plain
# YMODEM), and the bare bytes through a pty (cat)
# A case that has no complete file within a minute shows 999..
#
#   bench/ymodem_g_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Each time runs from the receiver's start (its key, or the peer's start)
# until the received file is complete, not until the programs end: lrzsz may
# lose its last answers on a pty as it exits and then wait out a time-out.
# Prints every round, then per case the best, the worst, and each MORDAX's
# CPU seconds per MB in the best round.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mb=${2:-1}
rounds=${3:-3}
mordax=$build/bin/mordax
link=$build/bench/xymodem_bench
for b in "$mordax" "$link"; do [ -x "$b" ] || { echo "build $b first" >&2; exit 2; }; done
for p in tmux sb rb bc; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 2; }; done

work=$(mktemp -d)
sock=ygbench$$
cleanup() { tmux -L $sock kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT INT TERM
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/SEND.BIN"
clk=$(getconf CLK_TCK)

tm() { tmux -L $sock "$@"; }
wait_text() {  # PANE TEXT [SECONDS]
  local i=0 limit=$(( ${3:-10} * 50 ))
  until tm capture-pane -p -t "$1" 2>/dev/null | grep -qF -- "$2"; do
    i=$((i + 1))
    [ $i -lt $limit ] || { echo "no \"$2\" in $1:" >&2; tm capture-pane -p -t "$1" >&2 || true; return 1; }
    sleep 0.02
  done
}
cpu_of() { awk -v t="$clk" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat" 2>/dev/null || echo 0; }
pane_pid() { tm display -p -t "$1" '#{pane_pid}'; }
now() { date +%s.%N; }
# Waits until FILE is the sent one; prints the seconds since START.
size=$((mb * 1048576))
wait_file() {
  local n=0
  until [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" = $size ] && cmp -s "$work/SEND.BIN" "$1"; do
    n=$((n + 1)); [ $n -lt 30000 ] || { echo "never complete: $1" >&2; echo 999; return 0; }
    sleep 0.002
  done
  echo "$(now) - $2" | bc
}

# A MORDAX in pane NAME, its drive C in work/NAME, COM1 on LINE, YMODEM-G its protocol.
mordax_pane() {
  local name=$1 line=$2 dir=$work/$1
  rm -rf "$dir"; mkdir -p "$dir/MORDAX/FILES"
  tm new-session -d -s "$name" -x 80 -y 25 -c "$dir" \
    "exec env TERM=tmux-256color DOS_DRIVE_C=$dir MORDAX_COM1=$line MORDAX_LOCK_DIR=$work $mordax"
  wait_text "$name" DialList
  tm send-keys -t "$name" S; wait_text "$name" "Display setup"
  tm send-keys -t "$name" r; wait_text "$name" "YMODEMG  (Batch)"
  tm send-keys -t "$name" Down Down Down Enter
  local i
  for i in 1 2 3 4; do
    sleep 0.3
    tm capture-pane -p -t "$name" | grep -qF "F10=Menu" && break
    tm send-keys -t "$name" Escape
  done
  wait_text "$name" "F10=Menu"
}

declare -A all best worst cpu
note() {  # CASE SECONDS [CPU]
  all[$1]="${all[$1]:-} $2"
  if [ -z "${best[$1]:-}" ] || [ "$(echo "$2 < ${best[$1]}" | bc)" = 1 ]; then best[$1]=$2; cpu[$1]=${3:-}; fi
  if [ -z "${worst[$1]:-}" ] || [ "$(echo "$2 > ${worst[$1]}" | bc)" = 1 ]; then worst[$1]=$2; fi
}
per_mb() { echo "scale=3; ($2 - $1) / $mb" | bc; }

for round in $(seq "$rounds"); do
  # MORDAX -> MORDAX: the sender waits for the receiver's first G.
  mordax_pane send "pty:$work/line"
  cp "$work/SEND.BIN" "$work/send/MORDAX/FILES/SEND.BIN"
  mordax_pane recv "$work/line"
  tm send-keys -t send PPage; wait_text send "Enter file to upload:"
  tm send-keys -t send -l SEND.BIN; tm send-keys -t send Enter; wait_text send "Protocol Upload"
  ps=$(pane_pid send); pr=$(pane_pid recv); cs=$(cpu_of "$ps"); cr=$(cpu_of "$pr")
  start=$(now); tm send-keys -t recv NPage
  t=$(wait_file "$work/recv/MORDAX/FILES/SEND.BIN" "$start")
  wait_text recv "Download complete" 30
  note "MORDAX -> MORDAX" "$t" "$(per_mb "$cs" "$(cpu_of "$ps")") $(per_mb "$cr" "$(cpu_of "$pr")")"
  tm kill-server

  # sb -> MORDAX receiving with YMODEM-G.
  mordax_pane recv "pty:$work/line"
  pr=$(pane_pid recv); cr=$(cpu_of "$pr")
  tm send-keys -t recv NPage; wait_text recv "Protocol Download"
  start=$(now)
  (cd "$work" && exec sb -q SEND.BIN < "$work/line" > "$work/line" 2>/dev/null) & peer=$!
  t=$(wait_file "$work/recv/MORDAX/FILES/SEND.BIN" "$start")
  note "sb -> MORDAX" "$t" "- $(per_mb "$cr" "$(cpu_of "$pr")")"
  kill $peer 2>/dev/null || true; wait $peer 2>/dev/null || true
  tm kill-server

  # sb -> rb, plain YMODEM, each on a pty of its own joined by the helper's
  # relay (on one pty lrzsz's pair crawls); the rest of the session is cut.
  rm -rf "$work/rb"; mkdir -p "$work/rb"
  start=$(now)
  "$link" relay "cd $work && exec sb -q SEND.BIN" "cd $work/rb && exec rb -q -b" > /dev/null 2>&1 & peer=$!
  t=$(wait_file "$work/rb/SEND.BIN" "$start")
  note "sb -> rb (YMODEM)" "$t"
  # The pair runs in sessions of its own: each is ended by its process id.
  for p in $(pgrep -P $peer); do kill $p 2>/dev/null || true; done
  kill $peer 2>/dev/null || true; wait $peer 2>/dev/null || true

  # The bytes alone through one pty.
  rm -f "$work/cat.out"
  start=$(now)
  "$link" link b "cat $work/SEND.BIN" "head -c $((mb * 1048576)) > $work/cat.out" > /dev/null
  t=$(wait_file "$work/cat.out" "$start")
  note "cat" "$t"
  echo "round $round:$(for c in "MORDAX -> MORDAX" "sb -> MORDAX" "sb -> rb (YMODEM)" cat; do printf ' %s %.3f;' "$c" "${all[$c]##* }"; done)"
done

echo "YMODEM-G, $mb MB, $rounds rounds; seconds until the file is complete"
printf '%-18s %8s %8s %9s %12s %12s\n' case best worst MB/s cpu_s/MB cpu_r/MB
for c in "MORDAX -> MORDAX" "sb -> MORDAX" "sb -> rb (YMODEM)" cat; do
  read -r cs cr <<< "${cpu[$c]:-- -}"
  printf '%-18s %8.3f %8.3f %9s %12s %12s\n' "$c" "${best[$c]}" "${worst[$c]}" \
    "$(echo "scale=2; $mb / ${best[$c]}" | bc)" "${cs:--}" "${cr:--}"
done
