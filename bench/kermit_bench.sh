#!/usr/bin/env bash
# Kermit through the real program: MORDAX (build/bin/mordax) in a tmux pane
# with COM1 on a pty it makes and Kermit its default protocol, as shipped
# (what it offers is what Setup / Kermit and MORDAX.TRM give it), against
# C-Kermit and G-Kermit on that pty's slave as a remote login runs them, both
# ways. The peers offer their best: C-Kermit packets of 9024, a window of 32
# and streaming, G-Kermit packets of 9000. Beside them in every round, each
# peer's own pair on one pty: C-Kermit's through its own "set host /pty"
# (the outer one on the master sends), G-Kermit's sender on the master.
#
#   bench/kermit_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Times run until the received file is whole, not until a process ends
# (C-Kermit lingers as it exits); MORDAX's verdict is timed too and must say
# complete. Prints per case the median, the spread and the ratio to the
# C-Kermit pair (see bench/lib.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init kermit_bench "${1:-}"
mb=${2:-10}
rounds=${3:-3}
bench_need "$mordax" "$link" kermit gkermit bc
size=$((mb * 1048576))
mkdir -p "$work/src"
head -c $size /dev/urandom > "$work/src/ONE.BIN"

best="set delay 0,set window 32,set receive packet-length 9024,set send packet-length 9024,set streaming on,set reliable on,set transfer mode manual,set file type binary"
ck="kermit -Y -q -B -C"
csend="$ck '$best,send ONE.BIN,exit'"
crecv="$ck '$best,set file collision overwrite,receive,exit'"
gsend="gkermit -q -i -e 9000 -s ONE.BIN"
grecv="gkermit -q -i -e 9000 -r"

fresh() { rm -rf "$work/dst"; mkdir -p "$work/dst"; }

ckermit_pair() {
  local t0 t1
  fresh
  tr , '\n' <<< "$best,set file collision overwrite,cd $work/dst,receive,exit" > "$work/recv.ksc"
  t0=$(now)
  (cd "$work/src" && exec kermit -Y -q -B -C "$best,set host /pty $ck 'take $work/recv.ksc',send ONE.BIN,exit" \
     < /dev/null > /dev/null 2>&1) &
  peer_pid=$!
  t1=$(wait_size 120 "$work/dst/ONE.BIN" $size)
  bench_stop_peer 5
  same "$work/src/ONE.BIN" "$work/dst/ONE.BIN"
  note "C-Kermit pair" "$t0" "$t1"
}

gkermit_pair() {
  local t0 t1 secs code
  fresh
  t0=$(now)
  pair_on_pty b "cd $work/src && exec $gsend" "cd $work/dst && exec $grecv"
  t1=$(wait_size 120 "$work/dst/ONE.BIN" $size)
  bench_stop_peer 10
  same "$work/src/ONE.BIN" "$work/dst/ONE.BIN"
  read -r secs code _ < "$work/pair.out" || { note "G-Kermit pair" "$t0" "$t1"; return; }
  [ "$code" = 0 ] || { echo "G-Kermit pair: the receiver ended with $code" >&2; exit 1; }
  note "G-Kermit pair" "$t0" "$t1" "$(echo "$t0 + $secs" | bc)"
}

# to_mordax NAME SENDER: PgDn, then the sender starts on the slave.
to_mordax() {
  local t0 t1 tv
  mordax_start m "pty:$work/line" 5
  mordax_download m
  t0=$(now)
  peer_on "$work/line" "$work/src" "$2"
  t1=$(wait_size 120 "$work/m/MORDAX/FILES/ONE.BIN" $size)
  tv=$(mordax_verdict m 60) || verdict_failed "$1"
  same "$work/src/ONE.BIN" "$work/m/MORDAX/FILES/ONE.BIN"
  bench_stop_peer 5
  note "$1" "$t0" "$t1" "$tv"
}

# from_mordax NAME RECEIVER: the receiver waits on the slave, then PgUp.
from_mordax() {
  local t0 t1 tv
  mordax_start m "pty:$work/line" 5
  cp "$work/src/ONE.BIN" "$work/m/MORDAX/FILES/ONE.BIN"
  fresh
  peer_on "$work/line" "$work/dst" "$2"
  mordax_upload_prompt m ONE.BIN
  t0=$(now); mordax_go m
  t1=$(wait_size 120 "$work/dst/ONE.BIN" $size)
  tv=$(mordax_verdict m 60) || verdict_failed "$1"
  same "$work/src/ONE.BIN" "$work/dst/ONE.BIN"
  bench_stop_peer 5
  note "$1" "$t0" "$t1" "$tv"
}

ckermit_to_mordax() { to_mordax "C-Kermit -> MORDAX" "$csend"; }
mordax_to_ckermit() { from_mordax "MORDAX -> C-Kermit" "$crecv"; }
gkermit_to_mordax() { to_mordax "G-Kermit -> MORDAX" "$gsend"; }
mordax_to_gkermit() { from_mordax "MORDAX -> G-Kermit" "$grecv"; }

echo "Kermit, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" ckermit_pair ckermit_to_mordax mordax_to_ckermit gkermit_pair gkermit_to_mordax mordax_to_gkermit
echo "after the rounds: $(load)"
bench_report "C-Kermit pair"
