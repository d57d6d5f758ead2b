#!/bin/sh
# Times whole Kermit transfers of the same file over the same kind of link (one
# pseudo-terminal, a program on each side) for MORDAX <-> G-Kermit and C-Kermit
# in both directions, and for G-Kermit against itself, all with 80-character
# packets and no sliding windows (the designed exchange). C-Kermit needs a
# terminal, so it always sits on the slave side (and has no partner of its own
# kind on this link).
#
#   bench/kermit_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Prints one line per case: the best of ROUNDS runs in seconds and KB/s.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mb=${2:-1}
rounds=${3:-3}
bin=$build/bench/xymodem_bench
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target xymodem_bench)" >&2; exit 2; }
for p in gkermit kermit; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 2; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/src" "$work/dst"
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/src/one.bin"
bytes=$(stat -c %s "$work/src/one.bin")

run() {
  name=$1 who=$2 master=$3 slave=$4
  best=
  i=0
  while [ $i -lt "$rounds" ]; do
    rm -rf "$work/dst"; mkdir -p "$work/dst"
    out=$("$bin" link "$who" "$master" "$slave") || { echo "$name: transfer failed ($out)" >&2; return 1; }
    f=$(ls "$work/dst" | head -1)
    cmp -s "$work/src/one.bin" "$work/dst/$f" || { echo "$name: file differs" >&2; return 1; }
    t=${out%% *}
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  printf '%-28s %8.3f s %10.1f KB/s\n' "$name" "$best" "$(echo "$bytes / 1024 / $best" | bc -l)"
}

s="cd $work/src && exec"
d="cd $work/dst && exec"
gs="gkermit -q -i -e 80 -s one.bin"
gr="gkermit -q -i -e 80 -r"
ck="kermit -Y -q -B -C"
cset="set delay 0,set window 1,set receive packet-length 80,set send packet-length 80,set transfer mode manual,set file type binary"
cs="$ck '$cset,send one.bin,exit'"
cr="$ck '$cset,set file collision overwrite,receive,exit'"

echo "$mb MB, best of $rounds"
run "G-Kermit -> G-Kermit"      b "$d $gr"                          "$s $gs"
run "MORDAX -> G-Kermit"        b "$s $bin mordax send kermit:0:0 one.bin" "$d $gr"
run "G-Kermit -> MORDAX"        a "$d $bin mordax recv kermit:0:0" "$s $gs"
run "MORDAX -> C-Kermit"        b "$s $bin mordax send kermit:0:0 one.bin" "$d $cr"
run "C-Kermit -> MORDAX"        a "$d $bin mordax recv kermit:0:0" "$s $cs"

# Each program at its best: packets of 9024, windows of 31 or 32, streaming
# (MORDAX's caps as Setup would set them for a reliable line). Both sides sit
# on a pty of their own here, relayed, so C-Kermit can run against itself.
relay() {
  name=$1 a=$2 b=$3
  best=
  i=0
  while [ $i -lt "$rounds" ]; do
    rm -rf "$work/dst"; mkdir -p "$work/dst"
    out=$("$bin" relay "cd $work/src && exec $a" "cd $work/dst && exec $b") || { echo "$name: transfer failed ($out)" >&2; return 1; }
    f=$(ls "$work/dst" | head -1)
    cmp -s "$work/src/one.bin" "$work/dst/$f" || { echo "$name: file differs" >&2; return 1; }
    t=${out%% *}
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  printf '%-28s %8.3f s %10.1f KB/s\n' "$name" "$best" "$(echo "$bytes / 1024 / $best" | bc -l)"
}
cbest="set delay 0,set window 32,set receive packet-length 9024,set send packet-length 9024,set streaming on,set reliable on,set transfer mode manual,set file type binary"
cbs="$ck '$cbest,send one.bin,exit'"
cbr="$ck '$cbest,set file collision overwrite,receive,exit'"
gbs="gkermit -q -i -e 9000 -s one.bin"
gbr="gkermit -q -i -e 9000 -r"
mbest="kermit:9024:31:stream"
echo "best settings"
relay "C-Kermit -> C-Kermit"       "$cbs" "$cbr"
relay "MORDAX -> C-Kermit"         "$bin mordax send $mbest one.bin" "$cbr"
relay "C-Kermit -> MORDAX"         "$cbs" "$bin mordax recv $mbest"
relay "G-Kermit -> G-Kermit"       "$gbs" "$gbr"
relay "MORDAX -> G-Kermit"         "$bin mordax send $mbest one.bin" "$gbr"
relay "G-Kermit -> MORDAX"         "$gbs" "$bin mordax recv $mbest"
