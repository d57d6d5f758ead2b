#!/usr/bin/env bash
# YMODEM-G through the real program: two MORDAX programs (build/bin/mordax),
# each in a tmux pane of its own, YMODEM-G chosen in Setup; the sender makes
# a pty for COM1, the receiver opens its slave as a serial device; PgUp and
# the name on the sender, then PgDn on the receiver. Beside them in every
# round: sb sending to a MORDAX that receives with YMODEM-G (sb on the slave
# of MORDAX's pty), lrzsz's own pair (rb has no YMODEM-G, so plain YMODEM;
# relayed, each on a pty of its own, the masters joined in blocks: on one pty
# sb -> rb takes ten times as long, see bench/xymodem_bench.sh), and the bare
# bytes through one pty (cat).
#
#   bench/ymodem_g_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Each time runs from the receiver's start (its key, or the peer's start)
# until the received file is whole; MORDAX's verdicts (the receiver's
# "Download complete", and the sender's "Upload complete" in MORDAX -> MORDAX)
# are timed too and must say complete. Prints per case the median, the spread
# and the ratio to sb -> rb relayed (see bench/lib.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init ymodem_g_bench "${1:-}"
mb=${2:-4}
rounds=${3:-3}
bench_need "$mordax" "$link" sb rb
bench_source SEND.BIN $((mb * 1048576))

mordax_mordax() {
  local t0 t1 tv ts
  mordax_start send "pty:$work/line" 3
  cp "$work/src/SEND.BIN" "$work/send/MORDAX/FILES/SEND.BIN"
  mordax_start recv "$work/line" 3
  mordax_upload_prompt send SEND.BIN; mordax_go send
  wait_text send 10 "Protocol Upload" >/dev/null
  watch_size 120 "$work/recv/MORDAX/FILES/SEND.BIN" "$src_size"
  t0=$(now); tm send-keys -t recv NPage
  watch_done t1
  tv=$(mordax_verdict recv 60) || verdict_failed "MORDAX -> MORDAX"
  ts=$(mordax_verdict send 60) || verdict_failed "MORDAX -> MORDAX sender"
  same "$work/src/SEND.BIN" "$work/recv/MORDAX/FILES/SEND.BIN"
  tm kill-session -t recv; tm kill-session -t send
  note "MORDAX -> MORDAX" "$t0" "$t1" "$tv"
  note "MORDAX -> MORDAX sender" "$t0" "$t1" "$ts"
}
sb_mordax() { case_download "sb -> MORDAX" 3 "sb -q SEND.BIN" PgDn; }
sb_rb() { case_pair "sb -> rb relayed" "sb -q SEND.BIN" "rb -q -b" relayed; }
bare() { case_pair "cat (no protocol)" "cat SEND.BIN" "head -c $src_size > SEND.BIN"; }

echo "YMODEM-G, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" sb_rb mordax_mordax sb_mordax bare
echo "after the rounds: $(load)"
bench_report "sb -> rb relayed"
