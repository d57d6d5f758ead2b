#!/usr/bin/env bash
# Kermit through the real program: MORDAX (build/bin/mordax) in a tmux pane
# with COM1 on a pty it makes and Kermit its default protocol, as shipped
# (what it offers is what Setup / Kermit and MORDAX.TRM give it), against
# C-Kermit and G-Kermit on that pty's slave as a remote login runs them, both
# ways. The peers offer their best: C-Kermit packets of 9024, a window of 32
# and streaming, G-Kermit packets of 9000. Beside them in every round, each
# peer's own pair on one pty: C-Kermit's through its own "set host /pty"
# (the outer one, on the master, sends), G-Kermit's sender on the master;
# and C-Kermit's pair relayed (each on a pty of its own, the masters joined
# in blocks): "set host /pty" costs C-Kermit some 0.4 s before the first
# packet, so the relayed pair is the one the ratios take.
#
#   bench/kermit_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Times run until the received file is whole, not until a process ends
# (C-Kermit lingers as it exits); MORDAX's verdict is timed too and must say
# complete. Prints per case the median, the spread and the ratio to the
# relayed C-Kermit pair, or for G-Kermit's cases to G-Kermit's (see
# bench/lib.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init kermit_bench "${1:-}"
mb=${2:-10}
rounds=${3:-3}
bench_need "$mordax" "$link" kermit gkermit
bench_source ONE.BIN $((mb * 1048576))

best="set delay 0,set window 32,set receive packet-length 9024,set send packet-length 9024,set streaming on,set reliable on,set transfer mode manual,set file type binary"
ck="kermit -Y -q -B -C"
csend="$ck '$best,send ONE.BIN,exit'"
crecv="$ck '$best,set file collision overwrite,receive,exit'"
gsend="gkermit -q -i -e 9000 -s ONE.BIN"
grecv="gkermit -q -i -e 9000 -r"

# C-Kermit cannot sit on a pty's master side: the outer one makes the pty.
ckermit_pair() {
  local t0 t1
  fresh_dst
  tr , '\n' <<< "$best,set file collision overwrite,cd $work/dst,receive,exit" > "$work/recv.ksc"
  watch_size 120 "$work/dst/ONE.BIN" "$src_size"
  t0=$(now)
  (cd "$work/src" && exec kermit -Y -q -B -C "$best,set host /pty $ck 'take $work/recv.ksc',send ONE.BIN,exit" \
     < /dev/null > /dev/null 2>&1) &
  peer_pid=$!
  watch_done t1
  bench_stop_peer 5
  same "$work/src/ONE.BIN" "$work/dst/ONE.BIN"
  note "C-Kermit pair" "$t0" "$t1"
}
ckermit_relayed() { case_pair "C-Kermit pair relayed" "$csend" "$crecv" relayed; }
ckermit_to_mordax() { case_download "C-Kermit -> MORDAX" 5 "$csend" PgDn; }
mordax_to_ckermit() { case_upload "MORDAX -> C-Kermit" 5 "$crecv"; }
gkermit_pair() { case_pair "G-Kermit pair" "$gsend" "$grecv"; }
gkermit_to_mordax() { case_download "G-Kermit -> MORDAX" 5 "$gsend" PgDn; }
mordax_to_gkermit() { case_upload "MORDAX -> G-Kermit" 5 "$grecv"; }

for c in "G-Kermit pair" "G-Kermit -> MORDAX" "MORDAX -> G-Kermit"; do bench_base[$c]="G-Kermit pair"; done
echo "Kermit, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" ckermit_pair ckermit_relayed ckermit_to_mordax mordax_to_ckermit gkermit_pair gkermit_to_mordax mordax_to_gkermit
echo "after the rounds: $(load)"
bench_report "C-Kermit pair relayed"
