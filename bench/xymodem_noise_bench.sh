#!/bin/bash
# XMODEM, XMODEM-1K, YMODEM and ZMODEM through a damaging line: the same file,
# RUNS times with a different seed each, through a relay that drops, changes
# or doubles each byte with probability RATE; MORDAX -> lrzsz, lrzsz -> MORDAX
# and lrzsz -> lrzsz over the same relay, with the same seeds. Every program
# runs with its defaults (MORDAX as its upload and download commands set the
# protocols up); a run still going after LIMIT seconds is stopped and failed.
#
#   bench/xymodem_noise_bench.sh [BUILD_DIR] [RUNS] [RATE] [KILOBYTES] [JOBS] [PROTOCOLS] [LIMIT]
#
# PROTOCOLS is a list out of "xcrc x1k ymodem ymodem128 zmodem" (by default
# all of them). YMODEM is sent in 1K blocks on both sides (sb -k);
# ymodem128 is sb's own default of 128-byte blocks, received by rb and by
# MORDAX (MORDAX's sender always uses 1K blocks: it has no case there).
# JOBS runs go at once, of all cases together (each is mostly waiting).
# Prints one line per case: runs that ended byte-exact, runs whose receiver
# reported success with a wrong or missing file (must be 0), runs whose
# receiver ended with a failure code or was stopped, and the median, fastest
# and slowest seconds of the byte-exact runs.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-10}
rate=${3:-0.001}
kb=${4:-100}
jobs=${5:-30}
protocols=${6:-xcrc x1k ymodem ymodem128 zmodem}
limit=${7:-400}
bin=$build/bench/xymodem_bench
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target xymodem_bench)" >&2; exit 2; }
for p in sx rx sb rb sz rz; do command -v $p >/dev/null || { echo "lrzsz ($p) is not installed" >&2; exit 2; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
head -c $((kb * 1024)) /dev/urandom > "$work/one.bin"

# One run: sender A, receiver B, seed; writes "exact|wrong|failed SECONDS",
# the seconds until the receiver ended. The receiver's exit code judges the
# run: a sender of lrzsz may wait in vain for the last ACK that its receiver
# threw away as it exited (it is stopped 10 s after the receiver has ended).
one() {
  local tag=$1 a=$2 b=$3 seed=$4
  local d=$work/$tag.$seed
  mkdir -p "$d/src" "$d/dst"
  cp "$work/one.bin" "$d/src/"
  local start end code r f
  start=$(date +%s.%N)
  "$bin" noisy "$rate" "$seed" "cd $d/src && exec $a" \
    "cd $d/dst && $b; echo \$? > $d/code; date +%s.%N > $d/end" "$limit" 10 >/dev/null 2>&1 || true
  code=$(cat "$d/code" 2>/dev/null || echo killed)
  end=$(cat "$d/end" 2>/dev/null || date +%s.%N)
  f=$(ls "$d/dst" | head -1)
  if [ -n "$f" ] && cmp -s "$work/one.bin" "$d/dst/$f"; then
    r=exact
  elif [ "$code" = 0 ]; then
    r=wrong
  else
    r=failed
  fi
  printf "%s %.1f\n" "$r" "$(echo "$end - $start" | bc)" > "$d.result"
  rm -rf "$d"
}

names=()
tags=()
running=0
# Queues every run of one case, keeping at most JOBS going.
case_runs() {
  local name=$1 a=$2 b=$3 seed
  local tag
  tag=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' _)
  names+=("$name")
  tags+=("$tag")
  for seed in $(seq 1 "$runs"); do
    if [ $running -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    one "$tag" "$a" "$b" $((seed * 7919)) &
    running=$((running + 1))
  done
}

for p in $protocols; do
  case $p in
    xcrc)      ls="sx -b one.bin";    lr="rx -b -c one.bin"; label=XMODEM ;;
    x1k)       ls="sx -b -k one.bin"; lr="rx -b -c one.bin"; label=XMODEM-1K ;;
    ymodem)    ls="sb -b -k one.bin"; lr="rb -b";            label=YMODEM ;;
    ymodem128) ls="sb -b one.bin";    lr="rb -b";            label=YMODEM-128 ;;
    zmodem)    ls="sz -b one.bin";    lr="rz -b";            label=ZMODEM ;;
    *) echo "unknown protocol $p" >&2; exit 2 ;;
  esac
  mp=${p%128}
  ms="$bin mordax send $mp one.bin"
  case $p in xcrc|x1k) mr="$bin mordax recv $p one.bin" ;; *) mr="$bin mordax recv $mp" ;; esac
  case_runs "$label lrzsz->lrzsz" "$ls" "$lr"
  [ "$p" = ymodem128 ] || case_runs "$label MORDAX->lrzsz" "$ms" "$lr"
  case_runs "$label lrzsz->MORDAX" "$ls" "$mr"
done
wait

echo "$kb KB, rate $rate, $runs runs a case, stopped after $limit s"
printf '%-24s %6s %6s %7s %9s %9s %9s\n' case exact wrong failed median_s fastest slowest
for i in "${!names[@]}"; do
  results=$(cat "$work/${tags[$i]}".*.result)
  exact=$(printf '%s\n' "$results" | grep -c '^exact' || true)
  wrong=$(printf '%s\n' "$results" | grep -c '^wrong' || true)
  failed=$(printf '%s\n' "$results" | grep -c '^failed' || true)
  times=$(printf '%s\n' "$results" | awk '$1 == "exact" {print $2}' | sort -n |
          awk '{a[NR] = $1} END {if (NR) printf "%s %s %s", a[int((NR + 1) / 2)], a[1], a[NR]; else print "- - -"}')
  set -- $times
  printf '%-24s %6s %6s %7s %9s %9s %9s\n' "${names[$i]}" "$exact" "$wrong" "$failed" "$1" "$2" "$3"
done
