#!/usr/bin/env bash
# Extraction time of the fixture archives (shrunk, imploded; reduced for the
# record) by our reader against Info-ZIP unzip. unzip runs once over many copies
# of an archive, so its start-up is spread as thin as our in-process loop's.
# Prints microseconds per archive and the ratio (goal: at most 1.0).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
fixtures=${ZIP_FIXTURES:-$root/../shared/fixtures/zip}
copies=${COPIES:-300}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-8}" --target zip_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours_json=$(ZIP_FIXTURES=$fixtures build/bench/zip_bench --benchmark_format=json \
  --benchmark_filter='BM_Extract/(shrunk|imploded)' --benchmark_min_time=1 2>/dev/null)
ours_us() {  # microseconds per archive for one benchmark case
  python3 -c 'import json,sys; d=json.loads(sys.argv[1]); b=[x for x in d["benchmarks"] if x["name"].endswith(sys.argv[2])][0]; s={"ns":1e-3,"us":1,"ms":1e3}[b["time_unit"]]; print("%.1f" % (b["real_time"]*s))' "$ours_json" "$1"
}
unzip_us() {  # microseconds per archive for unzip over $copies copies, best of 3
  local zip=$1 best=""
  mkdir -p "$work/in" "$work/out"
  for i in $(seq 1 "$copies"); do cp "$fixtures/$zip" "$work/in/c$i.zip"; done
  for run in 1 2 3; do
    rm -rf "$work/out"; mkdir "$work/out"
    local t0 t1
    t0=$(date +%s%N)
    unzip -qq -o "$work/in/c*.zip" -d "$work/out" >/dev/null 2>&1
    t1=$(date +%s%N)
    local us=$(( (t1 - t0) / 1000 / copies ))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  rm -rf "$work/in" "$work/out"
  echo "$best"
}

printf '%-10s %-14s %12s %12s %8s\n' method archive "ours us" "unzip us" ratio
for pair in shrunk:HWSHRINK.ZIP imploded:HWIMPODE.ZIP; do
  name=${pair%%:*} zip=${pair#*:}
  o=$(ours_us "$name"); u=$(unzip_us "$zip")
  printf '%-10s %-14s %12s %12s %8s\n' "$name" "$zip" "$o" "$u" "$(python3 -c "print('%.2f' % ($o/$u))")"
done
