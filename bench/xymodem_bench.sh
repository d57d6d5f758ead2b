#!/bin/sh
# Times whole XMODEM-1K and YMODEM transfers of the same files over the same
# kind of link, one pseudo-terminal with a program on each side, for
# MORDAX <-> lrzsz in both directions and for lrzsz <-> lrzsz. The time runs
# until the receiver has ended with the file complete.
#
#   bench/xymodem_bench.sh [BUILD_DIR] [MEGABYTES] [ROUNDS]
#
# Prints one line per case: the best of ROUNDS runs in seconds and KB/s, and
# the CPU seconds per MB that each side used in that run.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mb=${2:-4}
rounds=${3:-3}
bin=$build/bench/xymodem_bench
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target xymodem_bench)" >&2; exit 2; }
for p in sx rx sb rb; do command -v $p >/dev/null || { echo "lrzsz ($p) is not installed" >&2; exit 2; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/src" "$work/dst"
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/src/one.bin"
# The YMODEM batch: the same bytes in four files of different sizes.
split -n 4 -d --additional-suffix=.dat "$work/src/one.bin" "$work/src/part"
bytes=$(stat -c %s "$work/src/one.bin")

# run NAME WHO MASTER SLAVE CHECK: the best time of the rounds (WHO, a or b, is the
# receiving side), the transfer checked each time.
run() {
  name=$1 who=$2 master=$3 slave=$4 check=$5
  best=
  i=0
  while [ $i -lt "$rounds" ]; do
    rm -rf "$work/dst"; mkdir -p "$work/dst"
    out=$("$bin" link "$who" "$master" "$slave") || { echo "$name: transfer failed ($out)" >&2; return 1; }
    sh -c "$check" || { echo "$name: files differ" >&2; return 1; }
    set -- $out
    t=$1
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; cpu="$3 $4"; fi
    i=$((i + 1))
  done
  # CPU seconds per MB of the master (A) and the slave (B) side in the best run.
  set -- $cpu
  printf '%-28s %8.3f s %10.1f KB/s   cpu/MB master %.3f slave %.3f\n' "$name" "$best" \
    "$(echo "$bytes / 1024 / $best" | bc -l)" "$(echo "$1 / $mb" | bc -l)" "$(echo "$2 / $mb" | bc -l)"
}

# XMODEM keeps the last block's padding: compare the data part.
xcheck="cmp -n $bytes $work/src/one.bin $work/dst/one.bin 2>/dev/null || cmp -n $bytes $work/src/one.bin $work/dst/ONE.BIN"
ycheck="for f in $work/src/part*.dat; do b=\$(basename \$f); cmp \$f $work/dst/\$b 2>/dev/null || cmp \$f $work/dst/\$(echo \$b | tr a-z A-Z) || exit 1; done"
s="cd $work/src && exec"
d="cd $work/dst && exec"
parts="part00.dat part01.dat part02.dat part03.dat"

echo "$mb MB, best of $rounds"
run "XMODEM-1K lrzsz -> lrzsz"  b "$s sx -q -b -k one.bin"          "$d rx -q -b -c one.bin"          "$xcheck"
run "XMODEM-1K MORDAX -> lrzsz" b "$s $bin mordax send x1k one.bin" "$d rx -q -b -c one.bin"          "$xcheck"
run "XMODEM-1K lrzsz -> MORDAX" a "$d $bin mordax recv x1k one.bin" "$s sx -q -b -k one.bin"          "$xcheck"
run "YMODEM lrzsz -> lrzsz"     b "$s sb -q -b $parts"              "$d rb -q -b"                     "$ycheck"
run "YMODEM MORDAX -> lrzsz"    b "$s $bin mordax send ymodem '*.dat'" "$d rb -q -b"                  "$ycheck"
run "YMODEM lrzsz -> MORDAX"    a "$d $bin mordax recv ymodem"      "$s sb -q -b $parts"              "$ycheck"
