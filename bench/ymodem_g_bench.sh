#!/usr/bin/env bash
# YMODEM-G through the real program: two MORDAX programs (build/bin/mordax),
# each in a tmux pane of its own, YMODEM-G chosen in Setup; the sender makes
# a pty for COM1, the receiver opens its slave as a serial device; PgUp and
# the name on the sender, then PgDn on the receiver. Beside them in every
# round: sb sending to a MORDAX that receives with YMODEM-G (sb on the slave
# of MORDAX's pty), lrzsz's own pair (sb -> rb on one pty of the same kind;
# rb has no YMODEM-G, so plain YMODEM), and the bare bytes through a pty (cat).
#
#   bench/ymodem_g_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Each time runs from the receiver's start (its key, or the peer's start)
# until the received file is whole; MORDAX's verdicts (the receiver's
# "Download complete", and the sender's "Upload complete" in MORDAX -> MORDAX)
# are timed too and must say complete. Prints per case the median, the spread
# and the ratio to sb -> rb (see bench/lib.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init ymodem_g_bench "${1:-}"
mb=${2:-4}
rounds=${3:-3}
bench_need "$mordax" "$link" sb rb bc
size=$((mb * 1048576))
mkdir -p "$work/src"
head -c $size /dev/urandom > "$work/src/SEND.BIN"

mordax_mordax() {
  local t0 t1 tv ts
  mordax_start send "pty:$work/line" 3
  cp "$work/src/SEND.BIN" "$work/send/MORDAX/FILES/SEND.BIN"
  mordax_start recv "$work/line" 3
  mordax_upload_prompt send SEND.BIN; mordax_go send
  wait_text send 10 "Protocol Upload" >/dev/null
  t0=$(now); tm send-keys -t recv NPage
  t1=$(wait_size 120 "$work/recv/MORDAX/FILES/SEND.BIN" $size)
  tv=$(mordax_verdict recv 60) || verdict_failed "MORDAX -> MORDAX"
  ts=$(mordax_verdict send 60) || verdict_failed "MORDAX -> MORDAX sender"
  same "$work/src/SEND.BIN" "$work/recv/MORDAX/FILES/SEND.BIN"
  tm kill-session -t recv; tm kill-session -t send
  note "MORDAX -> MORDAX" "$t0" "$t1" "$tv"
  note "MORDAX -> MORDAX sender" "$t0" "$t1" "$ts"
}

sb_mordax() {
  local t0 t1 tv
  mordax_start recv "pty:$work/line" 3
  mordax_download recv
  t0=$(now)
  peer_on "$work/line" "$work/src" "sb -q SEND.BIN"
  t1=$(wait_size 120 "$work/recv/MORDAX/FILES/SEND.BIN" $size)
  tv=$(mordax_verdict recv 60) || verdict_failed "sb -> MORDAX"
  same "$work/src/SEND.BIN" "$work/recv/MORDAX/FILES/SEND.BIN"
  bench_stop_peer 5
  tm kill-session -t recv
  note "sb -> MORDAX" "$t0" "$t1" "$tv"
}

sb_rb() {
  local t0 t1 secs code
  rm -rf "$work/dst"; mkdir -p "$work/dst"
  t0=$(now)
  pair_on_pty b "cd $work/src && exec sb -q SEND.BIN" "cd $work/dst && exec rb -q -b"
  t1=$(wait_size 300 "$work/dst/SEND.BIN" $size)
  bench_stop_peer 10
  same "$work/src/SEND.BIN" "$work/dst/SEND.BIN"
  read -r secs code _ < "$work/pair.out" || { echo "sb -> rb: rb had not ended 10 s after the file was whole"; note "sb -> rb (YMODEM)" "$t0" "$t1"; return; }
  [ "$code" = 0 ] || { echo "sb -> rb: rb ended with $code" >&2; exit 1; }
  note "sb -> rb (YMODEM)" "$t0" "$t1" "$(echo "$t0 + $secs" | bc)"
}

bare() {
  local t0 t1
  rm -rf "$work/dst"; mkdir -p "$work/dst"
  t0=$(now)
  pair_on_pty b "exec cat $work/src/SEND.BIN" "exec head -c $size > $work/dst/SEND.BIN"
  t1=$(wait_size 60 "$work/dst/SEND.BIN" $size)
  bench_stop_peer 5
  same "$work/src/SEND.BIN" "$work/dst/SEND.BIN"
  note "cat (no protocol)" "$t0" "$t1"
}

echo "YMODEM-G, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" sb_rb mordax_mordax sb_mordax bare
echo "after the rounds: $(load)"
bench_report "sb -> rb (YMODEM)"
