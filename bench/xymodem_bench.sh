#!/usr/bin/env bash
# XMODEM-1K and YMODEM uploads through the real program: MORDAX
# (build/bin/mordax) in a tmux pane with COM1 on a pty it makes, the
# protocol chosen in Setup, rx or rb waiting on that pty's slave as a remote
# login runs them, then PgUp and the file's name. Beside them in every round,
# lrzsz's own pairs on one pty of the same kind (sx or sb on the master, rx or
# rb on the slave).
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
bench_need "$mordax" "$link" sx rx sb rb bc
size=$((mb * 1048576))
mkdir -p "$work/src"
head -c $size /dev/urandom > "$work/src/SEND.BIN"

# pair NAME SENDER RECEIVER
pair() {
  local t0 t1 secs code
  rm -rf "$work/dst"; mkdir -p "$work/dst"
  t0=$(now)
  pair_on_pty b "cd $work/src && exec $2" "cd $work/dst && exec $3"
  t1=$(wait_size 300 "$work/dst/SEND.BIN" $size)
  bench_stop_peer 10
  same "$work/src/SEND.BIN" "$work/dst/SEND.BIN"
  read -r secs code _ < "$work/pair.out" || { echo "$1: the receiver had not ended 10 s after the file was whole"; note "$1" "$t0" "$t1"; return; }
  [ "$code" = 0 ] || { echo "$1: the receiver ended with $code" >&2; exit 1; }
  note "$1" "$t0" "$t1" "$(echo "$t0 + $secs" | bc)"
}

# upload NAME PROTOCOL RECEIVER
upload() {
  local t0 t1 tv
  mordax_start m "pty:$work/line" "$2"
  cp "$work/src/SEND.BIN" "$work/m/MORDAX/FILES/SEND.BIN"
  rm -rf "$work/dst"; mkdir -p "$work/dst"
  peer_on "$work/line" "$work/dst" "$3"
  mordax_upload_prompt m SEND.BIN
  t0=$(now); mordax_go m
  t1=$(wait_size 300 "$work/dst/SEND.BIN" $size)
  tv=$(mordax_verdict m 120) || verdict_failed "$1"
  same "$work/src/SEND.BIN" "$work/dst/SEND.BIN"
  bench_stop_peer 5
  note "$1" "$t0" "$t1" "$tv"
}

sx_rx() { pair "sx -> rx (XMODEM-1K)" "sx -q -b -k SEND.BIN" "rx -q -b -c SEND.BIN"; }
mordax_rx() { upload "MORDAX -> rx (XMODEM-1K)" 1 "rx -q -b -c SEND.BIN"; }
sb_rb() { pair "sb -> rb (YMODEM)" "sb -q SEND.BIN" "rb -q -b"; }
mordax_rb() { upload "MORDAX -> rb (YMODEM)" 2 "rb -q -b"; }

bench_base["sb -> rb (YMODEM)"]="sb -> rb (YMODEM)"
bench_base["MORDAX -> rb (YMODEM)"]="sb -> rb (YMODEM)"
echo "XMODEM-1K and YMODEM uploads, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" sx_rx mordax_rx sb_rb mordax_rb
echo "after the rounds: $(load)"
bench_report "sx -> rx (XMODEM-1K)"
