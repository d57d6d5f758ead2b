#!/usr/bin/env bash
# CPU time an idle MORDAX uses: runs the built binary in a tmux pane for a
# while and reads its user+system ticks. Usage: bench/mordax_idle_cpu.sh [seconds] [MORDAX_COM1 value]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-20}"
com1="${2:-}"
sock="mordax_idle_$$"
dir="$(mktemp -d)"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
env_args=()
[[ -n "$com1" ]] && env_args=(-e "MORDAX_COM1=$com1")
tmux -L "$sock" new-session -d -x 80 -y 25 -c "$dir" "${env_args[@]}" "$here/build/bin/mordax"
sleep 4  # past the title screen
pid="$(tmux -L "$sock" display -p '#{pane_pid}')"
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
a="$(ticks)"
sleep "$secs"
b="$(ticks)"
hz="$(getconf CLK_TCK)"
awk -v t=$((b - a)) -v hz="$hz" -v s="$secs" 'BEGIN { printf "idle CPU: %.2f %% of a core over %d s\n", 100 * t / hz / s, s }'
