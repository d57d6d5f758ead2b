#!/bin/sh
# Kermit through a damaging line: the same file, RUNS times with a different
# seed each, through a relay that drops, changes or doubles each byte with
# probability RATE; MORDAX against G-Kermit and C-Kermit in both directions,
# next to each peer against itself over the same relay. Streaming is off on
# the peers' side (it needs a reliable line); everything else is each
# program's default. MORDAX runs once for each offer in OFFERS (what Setup's
# Kermit caps would make it offer: kermit:LENGTH:WINDOW, kermit:0:0 being the
# designed exchange).
#
#   [OFFERS='kermit:0:0 kermit:9024:31'] bench/kermit_noise_bench.sh [BUILD_DIR] [RUNS] [RATE] [KILOBYTES] [JOBS]
#
# Prints one line per case: runs that ended byte-exact, runs that reported
# success with a wrong or missing file (must be 0), runs that failed with a
# failure code, and the median seconds of the byte-exact runs.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-10}
rate=${3:-0.001}
kb=${4:-100}
jobs=${5:-4}
bin=$build/bench/xymodem_bench
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target xymodem_bench)" >&2; exit 2; }
for p in gkermit kermit; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 2; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
head -c $((kb * 1024)) /dev/urandom > "$work/one.bin"

gs="gkermit -q -i -S -s one.bin"
gr="gkermit -q -i -S -r"
ck="kermit -Y -q -B -C"
cset="set delay 0,set streaming off,set transfer mode manual,set file type binary"
cs="$ck '$cset,send one.bin,exit'"
cr="$ck '$cset,set file collision overwrite,receive,exit'"
offers=${OFFERS:-kermit:0:0 kermit:9024:31}

# One run: sender A, receiver B, seed; writes "exact|wrong|failed SECONDS".
one() {
  tag=$1 a=$2 b=$3 seed=$4
  d=$work/$tag.$seed
  mkdir -p "$d/src" "$d/dst"
  cp "$work/one.bin" "$d/src/"
  out=$("$bin" noisy "$rate" "$seed" "cd $d/src && exec $a" "cd $d/dst && exec $b" 2>/dev/null) || true
  t=${out%% *}
  rest=${out#* }
  ca=${rest%% *}
  cb=${rest#* }
  f=$(ls "$d/dst" | head -1)
  if [ -n "$f" ] && cmp -s "$work/one.bin" "$d/dst/$f"; then
    r=exact
  elif [ "$ca" = 0 ] && [ "$cb" = 0 ]; then
    r=wrong
  else
    r=failed
  fi
  echo "$r $t" > "$d.result"
  rm -rf "$d"
}

# All runs of one case, JOBS at a time, then its line of figures.
case_runs() {
  name=$1 a=$2 b=$3
  tag=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' _)
  seed=1
  while [ $seed -le "$runs" ]; do
    one "$tag" "$a" "$b" $((seed * 7919)) &
    if [ $((seed % jobs)) = 0 ]; then wait; fi
    seed=$((seed + 1))
  done
  wait
  results=$(cat "$work/$tag".*.result)
  exact=$(printf '%s\n' "$results" | grep -c '^exact' || true)
  wrong=$(printf '%s\n' "$results" | grep -c '^wrong' || true)
  failed=$(printf '%s\n' "$results" | grep -c '^failed' || true)
  median=$(printf '%s\n' "$results" | awk '$1 == "exact" {print $2}' | sort -n |
           awk '{a[NR] = $1} END {if (NR) print a[int((NR + 1) / 2)]; else print "-"}')
  printf '%-34s %6s %6s %7s %9s\n' "$name" "$exact" "$wrong" "$failed" "$median"
}

echo "$kb KB, rate $rate, $runs runs a case"
printf '%-34s %6s %6s %7s %9s\n' case exact wrong failed median_s
case_runs "G-Kermit->G-Kermit" "$gs" "$gr"
case_runs "C-Kermit->C-Kermit" "$cs" "$cr"
for o in $offers; do
  ms="$bin mordax send $o one.bin"
  mr="$bin mordax recv $o"
  case_runs "MORDAX($o)->G-Kermit" "$ms" "$gr"
  case_runs "G-Kermit->MORDAX($o)" "$gs" "$mr"
  case_runs "MORDAX($o)->C-Kermit" "$ms" "$cr"
  case_runs "C-Kermit->MORDAX($o)" "$cs" "$mr"
done
