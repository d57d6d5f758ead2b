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
bench_need "$mordax" "$link" sz rz
bench_source SEND.BIN $((mb * 1048576))

pair() { case_pair "sz -> rz" "sz -q SEND.BIN" "rz -q"; }
download() { case_download "sz -> MORDAX" 4 "sz -q SEND.BIN"; }
upload() { case_upload "MORDAX -> rz" 4 "rz -q"; }

echo "ZMODEM, one file of $mb MB, $rounds rounds; $(load)"
bench_rounds "$rounds" pair download upload
echo "after the rounds: $(load)"
bench_report "sz -> rz"
