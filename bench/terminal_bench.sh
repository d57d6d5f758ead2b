#!/usr/bin/env bash
# Times terminal output: a stream of mixed ANSI art and text is written into a
# real pseudo-terminal read by MORDAX, picocom and minicom in turn, each in a
# tmux pane of each of the SIZES, until the end marker shows on the pane.
# The programs take turns round by round.
#
#   bench/terminal_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS] [SIZES]
#
# SIZES: pane sizes, "80x24 200x60" unless given. In the larger pane
# MORDAX-VT's terminal window takes it all, and under VT the scrollback
# (10,000 lines, the default) keeps what scrolls off.
# Prints per program the best of ROUNDS runs: seconds, MB/s, the time as a
# multiple of picocom's, and the program's CPU seconds per MB (user + system,
# from the scheduler's count); then the median run and its multiple of
# picocom's median, and every run (the spread). MORDAX runs twice: with its
# ANSI-BBS emulation (the default) and as MORDAX-VT with the VT100/xterm one
# (CP437, as the stream's art is). picocom and minicom are benchmark partners
# only; as root they are installed when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mb=${2:-5}
rounds=${3:-3}
sizes=${4:-80x24 200x60}
helper=$build/bench/terminal_bench
mordax=$build/bin/mordax
for b in "$helper" "$mordax"; do
  [ -x "$b" ] || { echo "build $b first (cmake --build $build --target terminal_bench mordax)" >&2; exit 2; }
done
missing=()
for p in picocom minicom tmux bc; do command -v $p >/dev/null || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing: ${missing[*]} (sudo apt-get install -y ${missing[*]})" >&2; exit 2
  fi
fi

work=$(mktemp -d)
sock="termbench_$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
marker="END-OF-STREAM-$$-TERMINAL-BENCH"
"$helper" make "$work/stream" "$mb" "$marker"
bytes=$(wc -c < "$work/stream")

now() { date +%s.%N; }
# CPU nanoseconds a process has run (user + system).
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat" 2>/dev/null || echo 0; }
pane() { tmux -L "$sock" capture-pane -p -t bench 2>/dev/null || true; }
wait_text() {  # TEXT SECONDS
  local end=$(( $(date +%s) + $2 ))
  until pane | grep -qF -- "$1"; do
    [ "$(date +%s)" -le "$end" ] || return 1
    sleep 0.02
  done
}
wait_gone() {  # TEXT SECONDS
  local end=$(( $(date +%s) + $2 ))
  while pane | grep -qF -- "$1"; do
    [ "$(date +%s)" -le "$end" ] || return 1
    sleep 0.02
  done
}

# one NAME COLS ROWS: a single timed run; prints "SECONDS CPU_NS".
one() {
  local name=$1 cols=$2 rows=$3 slave pid t0 t1 c0 c1
  rm -f "$work/ctl" "$work/feed.out"
  mkfifo "$work/ctl"
  "$helper" feed "$work/stream" < "$work/ctl" > "$work/feed.out" &
  local feeder=$!
  exec 3>"$work/ctl"
  until [ -s "$work/feed.out" ]; do sleep 0.01; done
  slave=$(head -n1 "$work/feed.out")
  case $name in
    MORDAX|MORDAX-VT)
      rm -rf "$work/mordax"
      mkdir -p "$work/mordax"
      [ $name = MORDAX-VT ] && printf 'EMULATION=VT100\r\nCHARSET=CP437\r\n' > "$work/mordax/MORDAX.TRM"
      tmux -L "$sock" new-session -d -s bench -x "$cols" -y "$rows" -c "$work/mordax" \
        "exec env MORDAX_COM1=$slave MORDAX_LOCK_DIR=$work DOS_DRIVE_C=$work/mordax $mordax"
      wait_text "Phone number list." 15 || { echo "MORDAX did not start" >&2; return 1; }
      tmux -L "$sock" send-keys -t bench Escape
      # (at 80x24 the status line folds away once the menu has gone)
      wait_gone "Phone number list." 10 || { echo "MORDAX did not reach its terminal" >&2; return 1; }
      ;;
    picocom)
      tmux -L "$sock" new-session -d -s bench -x "$cols" -y "$rows" "exec picocom -b 115200 --noreset $slave"
      wait_text "Terminal ready" 10 || { echo "picocom did not start" >&2; return 1; }
      ;;
    minicom)
      mkdir -p "$work/home"
      tmux -L "$sock" new-session -d -s bench -x "$cols" -y "$rows" \
        "exec env HOME=$work/home TERM=tmux-256color minicom -o -b 115200 -D $slave"
      wait_text "Press CTRL-A Z" 10 || { echo "minicom did not start" >&2; return 1; }
      ;;
  esac
  sleep 0.5
  pid=$(tmux -L "$sock" display -p -t bench '#{pane_pid}')
  c0=$(cpu_ns "$pid")
  t0=$(now)
  echo go >&3
  until pane | grep -qF -- "$marker"; do sleep 0.005; done
  t1=$(now)
  c1=$(cpu_ns "$pid")
  tmux -L "$sock" kill-server 2>/dev/null || true
  exec 3>&-
  wait "$feeder" 2>/dev/null || true
  grep -q '^sent$' "$work/feed.out" || { echo "$name: the stream was not all taken" >&2; return 1; }
  echo "$(echo "$t1 - $t0" | bc) $((c1 - c0))"
}

programs="MORDAX MORDAX-VT picocom minicom"
for size in $sizes; do
  cols=${size%x*} rows=${size#*x}
  declare -A best=() cpu=() all=()
  for ((i = 0; i < rounds; i++)); do
    for name in $programs; do
      read -r t c < <(one "$name" "$cols" "$rows")
      all[$name]+="$(printf '%.2f ' "$t")"
      if [ -z "${best[$name]:-}" ] || [ "$(echo "$t < ${best[$name]}" | bc)" = 1 ]; then
        best[$name]=$t; cpu[$name]=$c
      fi
    done
  done
  echo "stream: $bytes bytes of ANSI art and text through a pty into a ${cols}x${rows} tmux pane; best of $rounds"
  printf '%-9s %8s %7s %10s %9s %7s %9s  %s\n' program seconds MB/s x_picocom cpu_s/MB median med_x_pico "all runs (s)"
  median_of() { tr ' ' '\n' <<< "${all[$1]}" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
  for name in $programs; do
    t=${best[$name]}
    printf '%-9s %8.3f %7.2f %10.2f %9.3f %7.2f %9.2f  %s\n' "$name" "$t" "$(echo "$bytes / 1048576 / $t" | bc -l)" \
      "$(echo "$t / ${best[picocom]}" | bc -l)" "$(echo "${cpu[$name]} / 1000000000 / ($bytes / 1048576)" | bc -l)" \
      "$(median_of "$name")" "$(echo "$(median_of "$name") / $(median_of picocom)" | bc -l)" "${all[$name]}"
  done
  unset best cpu all
done
