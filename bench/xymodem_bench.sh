#!/usr/bin/env bash
# XMODEM-1K and YMODEM uploads through the real program: MORDAX
# (build/bin/mordax) in a tmux pane with COM1 on a pty it makes, the
# protocol chosen in Setup, rx or rb waiting on that pty's slave as a remote
# login runs them, then PgUp and the file's name. Beside them in every round,
# lrzsz's own pairs on one pty of the same kind (sx or sb on the master, rx or
# rb on the slave). On one pty sb -> rb is much slower than through a relay,
# so it runs relayed too (each on a pty of its own, the masters joined in
# blocks) for that figure.
#
#   bench/xymodem_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Times run from the Enter that starts the upload (or the pair's start) until
# the received file is whole; MORDAX's verdict ("Upload complete") is timed
# too and must follow. Prints per case the median, the spread and the ratio
# to its pair, sx -> rx or sb -> rb (see bench/lib.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init xymodem_bench "${1:-}"
mb=${2:-4}
rounds=${3:-3}
bench_need "$mordax" "$link" sx rx sb rb
bench_source SEND.BIN $((mb * 1048576))

sx_rx() { case_pair "sx -> rx (XMODEM-1K)" "sx -q -b -k SEND.BIN" "rx -q -b -c SEND.BIN"; }
mordax_rx() { case_upload "MORDAX -> rx (XMODEM-1K)" 1 "rx -q -b -c SEND.BIN"; }
sb_rb() { case_pair "sb -> rb (YMODEM)" "sb -q SEND.BIN" "rb -q -b"; }
sb_rb_relayed() { case_pair "sb -> rb relayed" "sb -q SEND.BIN" "rb -q -b" relayed; }
mordax_rb() { case_upload "MORDAX -> rb (YMODEM)" 2 "rb -q -b"; }

bench_base["sb -> rb (YMODEM)"]="sb -> rb (YMODEM)"
bench_base["MORDAX -> rb (YMODEM)"]="sb -> rb (YMODEM)"
bench_base["sb -> rb relayed"]="sb -> rb (YMODEM)"
echo "XMODEM-1K and YMODEM uploads, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" sx_rx mordax_rx sb_rb mordax_rb sb_rb_relayed
echo "after the rounds: $(load)"
bench_report "sx -> rx (XMODEM-1K)"
