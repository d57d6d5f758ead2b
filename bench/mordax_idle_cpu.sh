#!/usr/bin/env bash
# What an idle, connected terminal costs: MORDAX (in its terminal, past the
# menu) and picocom each read a pseudo-terminal whose far side is held open
# and says nothing; over SECONDS their CPU time and wake-ups (context
# switches) are counted.
#
#   bench/mordax_idle_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
secs=${2:-30}
helper=$build/bench/terminal_bench
mordax=$build/bin/mordax
for b in "$helper" "$mordax"; do
  [ -x "$b" ] || { echo "build $b first (cmake --build $build --target terminal_bench mordax)" >&2; exit 2; }
done
for p in picocom tmux; do
  command -v $p >/dev/null && continue
  [ "$(id -u)" -eq 0 ] || { echo "$p is not installed" >&2; exit 2; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $p >/dev/null
done

work=$(mktemp -d)
sock="mordax_idle_$$"
feeders=()
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  exec 3>&- 4>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
: > "$work/nothing"
pane() { tmux -L "$sock" capture-pane -p -t "$1" 2>/dev/null || true; }
wait_text() {  # WINDOW TEXT SECONDS
  local end=$(( $(date +%s) + $3 ))
  until pane "$1" | grep -qF -- "$2"; do
    [ "$(date +%s)" -le "$end" ] || { echo "$1 did not show \"$2\"" >&2; pane "$1" >&2; exit 1; }
    sleep 0.05
  done
}
# A pty whose master is held, silent, while descriptor FD stays open; the
# slave's name is left in $slave.
silent_pty() {  # NAME FD
  mkfifo "$work/ctl.$1"
  "$helper" feed "$work/nothing" < "$work/ctl.$1" > "$work/feed.$1" &
  eval "exec $2>\"$work/ctl.$1\""
  until [ -s "$work/feed.$1" ]; do sleep 0.01; done
  slave=$(head -n1 "$work/feed.$1")
}

silent_pty mordax 3; mpty=$slave
silent_pty picocom 4; ppty=$slave
mkdir -p "$work/m"
tmux -L "$sock" new-session -d -s mordax -x 80 -y 25 -c "$work/m" \
  "exec env MORDAX_COM1=$mpty MORDAX_LOCK_DIR=$work DOS_DRIVE_C=$work/m $mordax"
tmux -L "$sock" new-session -d -s picocom -x 80 -y 25 "exec picocom -b 115200 --noreset $ppty"
wait_text mordax "Phone number list." 15
tmux -L "$sock" send-keys -t mordax Escape
wait_text mordax "F10=Menu" 10
wait_text picocom "Terminal ready" 10
sleep 1

pid_of() { tmux -L "$sock" display -p -t "$1" '#{pane_pid}'; }
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
switches() { awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/status"; }
declare -A pid c0 w0
for s in mordax picocom; do
  pid[$s]=$(pid_of $s); c0[$s]=$(cpu_ns "${pid[$s]}"); w0[$s]=$(switches "${pid[$s]}")
done
sleep "$secs"
echo "idle and connected (a silent pty) for $secs s in an 80x25 tmux pane"
printf '%-8s %12s %14s\n' program "CPU % core" "wake-ups/s"
for s in mordax picocom; do
  c=$(( $(cpu_ns "${pid[$s]}") - c0[$s] )); w=$(( $(switches "${pid[$s]}") - w0[$s] ))
  awk -v n="$s" -v c="$c" -v w="$w" -v t="$secs" \
    'BEGIN { printf "%-8s %12.4f %14.2f\n", (n == "mordax" ? "MORDAX" : n), 100 * c / 1e9 / t, w / t }'
done
