#!/usr/bin/env bash
# Extraction time of the fixture archives (shrunk and imploded) by our reader
# against Info-ZIP unzip, members written to disk by both. unzip runs once over
# many copies of an archive, so its start-up is spread as thin as the cost of
# our in-process loop. Prints microseconds per archive, wall clock and CPU
# (user + system, steadier on a busy machine), best of several runs, and the
# ratios (goal: at most 1.0).
set -euo pipefail
cd "$(dirname "$0")/.."
fixtures=${ZIP_FIXTURES:-$(pwd)/../shared/fixtures/zip}
copies=${COPIES:-300}
runs=${RUNS:-5}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-8}" --target zip_bench >/dev/null

ZIP_FIXTURES=$fixtures build/bench/zip_bench --benchmark_format=json \
  --benchmark_filter='BM_Extract/(shrunk|imploded)$' --benchmark_repetitions="$runs" \
  --benchmark_min_time=0.5 2>/dev/null >build/zip_bench_ours.json

python3 - "$fixtures" "$copies" "$runs" build/zip_bench_ours.json <<'PY'
import json, os, resource, shutil, subprocess, sys, tempfile, time

fixtures, copies, runs, ours_file = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
ours = {}
for b in json.load(open(ours_file))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    name = b["run_name"].split("/")[1]
    wall, cpu = b["real_time"] * scale, b["cpu_time"] * scale
    w, c = ours.get(name, (wall, cpu))
    ours[name] = (min(w, wall), min(c, cpu))

def unzip_us(archive):
    work = tempfile.mkdtemp(prefix="zip_bench.")
    try:
        src = os.path.join(work, "in")
        os.mkdir(src)
        for i in range(copies):
            shutil.copy(os.path.join(fixtures, archive), os.path.join(src, "c%d.zip" % i))
        best_wall = best_cpu = None
        for _ in range(runs):
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
            t0 = time.perf_counter()
            subprocess.run(["unzip", "-qq", "-o", os.path.join(src, "c*.zip"), "-d", out],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            t1 = time.perf_counter()
            r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
            wall = (t1 - t0) * 1e6 / copies
            cpu = ((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)) * 1e6 / copies
            best_wall = wall if best_wall is None else min(best_wall, wall)
            best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
        return best_wall, best_cpu
    finally:
        shutil.rmtree(work, ignore_errors=True)

print("%-9s %-13s %10s %10s %7s %10s %10s %7s" %
      ("method", "archive", "ours wall", "unzip wall", "ratio", "ours cpu", "unzip cpu", "ratio"))
for name, archive in (("shrunk", "HWSHRINK.ZIP"), ("imploded", "HWIMPODE.ZIP")):
    ow, oc = ours[name]
    uw, uc = unzip_us(archive)
    print("%-9s %-13s %10.0f %10.0f %7.2f %10.0f %10.0f %7.2f" % (name, archive, ow, uw, ow / uw, oc, uc, oc / uc))
PY
