#!/usr/bin/env bash
# ZMODEM through the real program: MORDAX (build/bin/mordax) in a tmux pane
# with COM1 on a pty it makes, lrzsz on that pty's slave as a remote login
# runs it. The remote's sz starts the download by itself (sz -> MORDAX); rz
# started there, then PgUp and the name, uploads (MORDAX -> rz). Beside them
# in every round, lrzsz's own pair on one pty of the same kind (sz on the
# master, rz on the slave).
#
#   bench/zmodem_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# TMPDIR=/dev/shm keeps a busy disk's write-back out of the figures. Each
# time runs from the transfer's start (the peer's start, or the Enter that
# starts the upload) until the received file is whole; MORDAX's verdict on
# its screen is timed too, and must say complete. Prints per case the median,
# the spread and the ratio to sz -> rz (see bench/lib.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init zmodem_bench "${1:-}"
mb=${2:-100}
rounds=${3:-3}
bench_need "$mordax" "$link" sz rz bc
size=$((mb * 1048576))
head -c $size /dev/urandom > "$work/SEND.BIN"

pair() {
  rm -rf "$work/pair"; mkdir -p "$work/pair"
  local t0 t1 secs code
  t0=$(now)
  pair_on_pty b "cd $work && exec sz -q SEND.BIN" "cd $work/pair && exec rz -q"
  t1=$(wait_size 300 "$work/pair/SEND.BIN" $size)
  bench_stop_peer 10
  same "$work/SEND.BIN" "$work/pair/SEND.BIN"
  # rz's end is the pair's verdict: ended, and 0.
  read -r secs code _ < "$work/pair.out" || { echo "sz -> rz: rz had not ended 10 s after the file was whole"; note "sz -> rz" "$t0" "$t1"; return; }
  [ "$code" = 0 ] || { echo "sz -> rz: rz ended with $code" >&2; exit 1; }
  note "sz -> rz" "$t0" "$t1" "$(echo "$t0 + $secs" | bc)"
}

download() {
  local t0 t1 tv
  mordax_start m "pty:$work/line" 4
  t0=$(now)
  peer_on "$work/line" "$work" "sz -q SEND.BIN"
  t1=$(wait_size 300 "$work/m/MORDAX/FILES/SEND.BIN" $size)
  tv=$(mordax_verdict m 60) || verdict_failed "sz -> MORDAX"
  same "$work/SEND.BIN" "$work/m/MORDAX/FILES/SEND.BIN"
  bench_stop_peer 5
  note "sz -> MORDAX" "$t0" "$t1" "$tv"
}

upload() {
  local t0 t1 tv
  mordax_start m "pty:$work/line" 4
  cp "$work/SEND.BIN" "$work/m/MORDAX/FILES/SEND.BIN"
  rm -rf "$work/peer"; mkdir -p "$work/peer"
  peer_on "$work/line" "$work/peer" "rz -q"
  mordax_upload_prompt m SEND.BIN
  t0=$(now); mordax_go m
  t1=$(wait_size 300 "$work/peer/SEND.BIN" $size)
  tv=$(mordax_verdict m 60) || verdict_failed "MORDAX -> rz"
  same "$work/SEND.BIN" "$work/peer/SEND.BIN"
  bench_stop_peer 5
  note "MORDAX -> rz" "$t0" "$t1" "$tv"
}

echo "ZMODEM, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" pair download upload
echo "after the rounds: $(load)"
bench_report "sz -> rz"
