#!/usr/bin/env bash
# Times whole ZMODEM transfers of one batch (an empty file, one byte, all 256
# byte values and a large random file) over one kind of link, two
# pseudo-terminals joined by a block relay, for MORDAX -> rz, sz -> MORDAX,
# sz -> rz and MORDAX -> MORDAX, and the same bytes through the relay with no
# protocol at all.
#
#   bench/zmodem_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# The files are made under TMPDIR (mktemp): TMPDIR=/dev/shm keeps a busy
# disk's write-back out of the figures.
#
# Prints per case the best of ROUNDS runs: seconds, MB/s, the speed as a
# multiple of sz -> rz's and of the raw relay's, and the CPU seconds per MB of
# the sending and the receiving side (user + system); then every round's
# seconds, for the spread.
#
# A transfer's time runs from the start of the two sides to the end of the
# session as the sender sees it: the receiver has answered its ZFIN, so every
# file is complete and closed. lrzsz flushes its terminal as it exits: on a
# pty that may take the "OO" it has just written with it, and the receiver
# then waits out its time-out (rz 30 s, MORDAX 5 s) before it ends; that
# wait is not counted, only noted ("late ends").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mb=${2:-20}
rounds=${3:-5}
link=$build/bench/xymodem_bench
mordax=$build/bench/zmodem_bench
for b in "$link" "$mordax"; do
  [ -x "$b" ] || { echo "build $b first (cmake --build $build --target xymodem_bench zmodem_bench)" >&2; exit 2; }
done
for p in sz rz bc; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 2; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/src" "$work/dst"
: > "$work/src/empty.dat"
printf '\030' > "$work/src/one.dat"
printf "$(printf '\\%03o' $(seq 0 255))" > "$work/src/bytes.dat"
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/src/large.dat"
files="empty.dat one.dat bytes.dat large.dat"
bytes=$(cat "$work/src"/*.dat | wc -c)

# One side of a link: the command under bash's time, its CPU seconds in $work/cpu.NAME.
cat > "$work/side" <<'EOF'
#!/usr/bin/env bash
name=$1; shift
TIMEFORMAT='%U %S'
date +%s.%N > "$WORK/start.$name"
{ time "$@" 2>>"$WORK/$name.log"; } 2>"$WORK/cpu.$name"
date +%s.%N > "$WORK/end.$name"
EOF
chmod +x "$work/side"
export WORK=$work

cpu_per_mb() { awk -v mb="$mb" '{ printf "%.3f", ($1 + $2) / mb }' "$work/cpu.$1"; }

check() {
  for f in $files; do
    cmp -s "$work/src/$f" "$work/dst/$f" || cmp -s "$work/src/$f" "$work/dst/${f^^}" || return 1
  done
}

# One transfer of case NAME, checked; its time joins the case's rounds.
declare -A best_time cpu_s cpu_r rounds_of late
run() {
  local name=$1 sender=$2 receiver=$3 out t both
  rm -rf "$work/dst"; mkdir -p "$work/dst"
  out=$(timeout 600 "$link" relay "cd $work/src && exec $work/side s $sender" \
                                 "cd $work/dst && exec $work/side r $receiver") || {
    echo "$name: transfer failed ($out)" >&2; return 1; }
  check || { echo "$name: files differ" >&2; return 1; }
  t=$(echo "$(cat "$work/end.s") - $(sort -n "$work/start.s" "$work/start.r" | head -1)" | bc)
  both=${out%% *}
  if [ "$(echo "$both - $t > 1" | bc)" = 1 ]; then late[$name]=$((${late[$name]:-0} + 1)); fi
  rounds_of[$name]="${rounds_of[$name]:-}$(printf ' %.3f' "$t")"
  if [ -z "${best_time[$name]:-}" ] || [ "$(echo "$t < ${best_time[$name]}" | bc)" = 1 ]; then
    best_time[$name]=$t; cpu_s[$name]=$(cpu_per_mb s); cpu_r[$name]=$(cpu_per_mb r)
  fi
}

# The raw relay: the batch's bytes with no protocol; the sender stays until
# the receiver has them all, so that the link's time is the bytes' time.
raw() {
  local out t
  rm -f "$work/raw.done"
  out=$(timeout 600 "$link" relay \
    "cd $work/src && cat $files && while [ ! -e $work/raw.done ]; do sleep 0.001; done" \
    "head -c $bytes > /dev/null; touch $work/raw.done")
  t=${out%% *}
  rounds_of[raw]="${rounds_of[raw]:-}$(printf ' %.3f' "$t")"
  if [ -z "${best_time[raw]:-}" ] || [ "$(echo "$t < ${best_time[raw]}" | bc)" = 1 ]; then best_time[raw]=$t; fi
}

# The cases take turns, round by round, so that a busy spell of the machine
# falls on all of them alike.
for round in $(seq "$rounds"); do
  run "sz -> rz" "sz -q $files" "rz -q"
  run "MORDAX -> rz" "$mordax send '*.dat'" "rz -q"
  run "sz -> MORDAX" "sz -q $files" "$mordax recv ."
  run "MORDAX->MORDAX" "$mordax send '*.dat'" "$mordax recv ."
  raw
done

rate() { echo "scale=2; $bytes / 1048576 / $1" | bc; }
ratio() { echo "scale=2; $2 / $1" | bc; }
echo "batch: $files (large file $mb MB); best of $rounds; two ptys joined by a relay"
printf '%-14s %8s %8s %9s %7s %10s %10s\n' case seconds MB/s x_lrzsz x_raw cpu_s/MB cpu_r/MB
for name in "sz -> rz" "MORDAX -> rz" "sz -> MORDAX" "MORDAX->MORDAX"; do
  t=${best_time[$name]}
  printf '%-14s %8.3f %8s %9s %7s %10s %10s\n' "$name" "$t" "$(rate "$t")" \
    "$(ratio "$t" "${best_time["sz -> rz"]}")" "$(ratio "$t" "${best_time[raw]}")" "${cpu_s[$name]}" "${cpu_r[$name]}"
done
printf '%-14s %8.3f %8s\n' "raw relay" "${best_time[raw]}" "$(rate "${best_time[raw]}")"
echo "every round (seconds), and the rounds whose receiver ended more than 1 s after its sender:"
for name in "sz -> rz" "MORDAX -> rz" "sz -> MORDAX" "MORDAX->MORDAX"; do
  printf '%-14s%s   late ends %s\n' "$name" "${rounds_of[$name]}" "${late[$name]:-0}"
done
printf '%-14s%s\n' "raw relay" "${rounds_of[raw]}"
