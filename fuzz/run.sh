#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, ASan, UBSan) and runs each
# for the given seconds (default 20): the ZIP reader and decoders seeded from
# the fixture archives, the line-fed targets from short scripted sessions.
# Crashes are left in build-fuzz/crashes/<target>/; the exit status is non-zero
# when any target found one.
set -uo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTV_FUZZ=ON -DTV_TESTS=OFF -DTV_BENCH=OFF >/dev/null || exit 1
targets=(fuzz_zip_reader fuzz_unshrink fuzz_unreduce fuzz_explode fuzz_inflate
         fuzz_xmodem_receiver fuzz_ymodem_receiver fuzz_zmodem_receiver fuzz_zmodem_frames fuzz_kermit_receiver
         fuzz_host_input fuzz_ansi_emulator fuzz_vt_emulator fuzz_telnet fuzz_received_name
         fuzz_config fuzz_phone_directory fuzz_script)
cmake --build "$dir" -j "${FUZZ_JOBS:-4}" --target "${targets[@]}" || exit 1
python3 fuzz/seeds.py "$(pwd)/tests/fixtures/zip" "$dir/seeds" || exit 1
failed=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "$dir/corpus/$name" "$dir/crashes/$name"
  echo "== $t for ${secs}s"
  if ! "$dir/fuzz/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/$name/" \
      "$dir/corpus/$name" "$dir/seeds/$name" 2>"$dir/$t.log"; then
    echo "$t FAILED (see $dir/$t.log)"; tail -30 "$dir/$t.log"; failed=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$dir/$t.log" | tail -2
  fi
done
exit $failed
