#!/usr/bin/env bash
# First, stored members through the real program against unzip (below). Then
# the extraction time of the fixture archives (shrunk and imploded) by our reader
# against Info-ZIP unzip, members written to disk by both. unzip runs once over
# many copies of an archive, so its start-up is spread as thin as the cost of
# our in-process loop. The two take turns, several rounds, and the best round
# of each counts, so a busy machine hurts neither side more than the other.
# Prints microseconds per archive, wall clock and CPU (user + system), and the
# ratios (goal: at most 1.0). Then 56 MB of stored members (STORED_MB sets the
# size) against unzip -o, and a 100 MB deflated archive (DEFLATE_MB sets the
# size) against unzip -o and unzip -t, in seconds. ZIP_BENCH_ONLY=stored runs
# the stored case alone.
set -euo pipefail
cd "$(dirname "$0")/.."

# Stored members through the real program: MORDAX's directory utility (the
# Utilities menu, Directory) in a tmux pane, F3 on an archive of STORED_MB megabytes of
# random data in seven stored members (Info-ZIP zip -0), against Info-ZIP
# unzip -o of the same archive (the ZIP peer scripts/setup.sh installs; 7z
# is not there); they take turns, STORED_ROUNDS rounds. MORDAX
# is timed from the F3 until every member has its name (it writes each under
# a temporary name and renames it once whole and its CRC checked), unzip
# until it has ended; then every member is compared with cmp, no temporary
# file may be left, MORDAX's list must show the members again and unzip must
# end with 0. STORED_ONLY=1 stops after this part.
. bench/lib.sh
bench_init zip_bench build
bench_need "$mordax" zip unzip
stored_mb=${STORED_MB:-56}
mkdir -p "$work/members"
for i in 1 2 3 4 5 6 7; do head -c $((stored_mb * 1048576 / 7)) /dev/urandom > "$work/members/PART$i.BIN"; done
(cd "$work/members" && zip -q -0 "$work/STORED.ZIP" PART?.BIN)
member_sizes=()
for i in 1 2 3 4 5 6 7; do member_sizes+=("PART$i.BIN" "$(stat -c %s "$work/members/PART$i.BIN")"); done
members_same() {  # DIR FILES_IT_HOLDS
  local i
  for i in 1 2 3 4 5 6 7; do same "$work/members/PART$i.BIN" "$1/PART$i.BIN"; done
  [ "$(ls "$1" | wc -l)" = "$2" ] || { echo "$1 holds more than the members:" >&2; ls -la "$1" >&2; return 1; }
}
stored_mordax() {
  local files=$work/z/MORDAX/FILES t0 t1 tv args=() i s
  mordax_launch z modem
  cp "$work/STORED.ZIP" "$files/"
  tm send-keys -t z U; wait_text z 10 "DOS Shell" >/dev/null
  tm send-keys -t z Up Enter; wait_text z 10 "STORED.ZIP" >/dev/null
  tm send-keys -t z Down; sleep 0.2
  for ((i = 0; i < 14; i += 2)); do args+=("$files/${member_sizes[i]}" "${member_sizes[i + 1]}"); done
  watch_size 120 "${args[@]}"
  t0=$(now); tm send-keys -t z F3
  watch_done t1
  # The list is back over the log: the last member's row, with its date.
  for ((i = 0; ; i++)); do
    s=$(screen z)
    grep -qE 'PART7\.BIN +[0-9]+/[0-9]+/' <<< "$s" && break
    [ $i -lt 3000 ] || { echo "MORDAX's list did not come back:" >&2; printf '%s\n' "$s" >&2; exit 1; }
    sleep 0.01
  done
  tv=$(now)
  members_same "$files" 8
  tm kill-session -t z
  note "MORDAX F3" "$t0" "$t1" "$tv"
}
stored_unzip() {
  local t0 t1
  rm -rf "$work/out"; mkdir -p "$work/out"
  t0=$(now)
  unzip -qq -o "$work/STORED.ZIP" -d "$work/out" || { echo "unzip failed" >&2; exit 1; }
  t1=$(now)
  members_same "$work/out" 7
  note "unzip -o" "$t0" "$t1" "$t1"
}
echo "Stored: $stored_mb MB in 7 members, ${STORED_ROUNDS:-5} rounds; $(load)"
bench_rounds "${STORED_ROUNDS:-5}" stored_unzip stored_mordax
echo "after the rounds: $(load)"
bench_report "unzip -o"
[ -z "${STORED_ONLY:-}" ] || exit 0
echo

fixtures=${ZIP_FIXTURES:-$(pwd)/tests/fixtures/zip}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-8}" --target zip_bench >/dev/null

python3 - "$fixtures" "${COPIES:-300}" "${RUNS:-7}" build/bench/zip_bench "${DEFLATE_MB:-100}" <<'PY'
import json, os, resource, shutil, subprocess, sys, tempfile, time

fixtures, copies, runs, bench, deflate_mb = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                                             sys.argv[4], int(sys.argv[5]))

def ours_us(name):
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.3",
                          "--benchmark_filter=BM_Extract/%s$" % name],
                         env=dict(os.environ, ZIP_FIXTURES=fixtures),
                         capture_output=True, text=True, check=True).stdout
    b = json.loads(out)["benchmarks"][0]
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    return b["real_time"] * scale, b["cpu_time"] * scale

def unzip_us(src, out):
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(["unzip", "-qq", "-o", os.path.join(src, "c*.zip"), "-d", out],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    t1 = time.perf_counter()
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    return (t1 - t0) * 1e6 / copies, cpu * 1e6 / copies

only_stored = os.environ.get("ZIP_BENCH_ONLY") == "stored"
if not only_stored:
  print("%-9s %-13s %10s %10s %7s %10s %10s %7s" %
        ("method", "archive", "ours wall", "unzip wall", "ratio", "ours cpu", "unzip cpu", "ratio"))
for name, archive in () if only_stored else (("shrunk", "HWSHRINK.ZIP"), ("imploded", "HWIMPODE.ZIP")):
    work = tempfile.mkdtemp(prefix="zip_bench.")
    try:
        src = os.path.join(work, "in")
        os.mkdir(src)
        for i in range(copies):
            shutil.copy(os.path.join(fixtures, archive), os.path.join(src, "c%d.zip" % i))
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(ours_us(name))
            theirs.append(unzip_us(src, os.path.join(work, "out")))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ow, oc = min(w for w, _ in ours), min(c for _, c in ours)
    uw, uc = min(w for w, _ in theirs), min(c for _, c in theirs)
    print("%-9s %-13s %10.0f %10.0f %7.2f %10.0f %10.0f %7.2f" % (name, archive, ow, uw, ow / uw, oc, uc, oc / uc))

# Stored: STORED_MB megabytes (56 unless set) of random bytes in seven stored
# members (Info-ZIP zip -0), ours against unzip -o, both writing every member
# and checking its CRC; after each run the files are checked against the
# archive's CRCs. The two take turns in every round; median and spread.
def timed(cmd, env=None):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    t1 = time.perf_counter()
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return t1 - t0, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)

def mmm(xs):
    xs = sorted(xs)
    return "%8.3f %8.3f %8.3f" % (xs[0], xs[len(xs) // 2], xs[-1])

def median(xs):
    return sorted(xs)[len(xs) // 2]

stored_mb = int(os.environ.get("STORED_MB", "56"))
work = tempfile.mkdtemp(prefix="zip_bench.")
try:
    members = []
    for i in range(7):
        path = os.path.join(work, "part%d.bin" % i)
        with open(path, "wb") as f:
            f.write(os.urandom((stored_mb << 20) // 7 + i * 4099))
        members.append(path)
    archive = os.path.join(work, "stored.zip")
    subprocess.run(["zip", "-q", "-0", "-j", archive] + members, check=True)
    for path in members:
        os.remove(path)
    out = os.path.join(work, "out")
    env = dict(os.environ, ZIP_BENCH_ARCHIVE=archive, ZIP_BENCH_OUT=out)
    sides = {
        "ours": lambda: timed([bench, "--benchmark_filter=BM_ExtractArchive"], env),
        "unzip -o": lambda: timed(["unzip", "-qq", "-o", archive, "-d", out]),
    }
    import zipfile, zlib
    wanted = {i.filename: i.CRC for i in zipfile.ZipFile(archive).infolist()}
    def check(side):  # every member whole, by its CRC, and nothing else
        found = {}
        for f in os.listdir(out):
            with open(os.path.join(out, f), "rb") as fh:
                found[f] = zlib.crc32(fh.read())
        if found != wanted:
            sys.exit("%s: the members came out wrong (%s)" % (side, sorted(found)))
    got = {k: [] for k in sides}
    for _ in range(runs):
        for name, run in sides.items():
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            got[name].append(run())
            check(name)
    print()
    print("Stored: %d MB in 7 members (Info-ZIP zip -0), %d rounds, load %s" %
          (stored_mb, runs, os.getloadavg()[0]))
    print("%-9s %28s %28s" % ("", "wall s (min median max)", "cpu s (min median max)"))
    for name, rs in got.items():
        print("%-9s %28s %28s" % (name, mmm([w for w, _ in rs]), mmm([c for _, c in rs])))
    print("ratio ours / unzip -o: wall %.2f, cpu %.2f (medians; goal at most 1.0)" %
          (median([w for w, _ in got["ours"]]) / median([w for w, _ in got["unzip -o"]]),
           median([c for _, c in got["ours"]]) / median([c for _, c in got["unzip -o"]])))
finally:
    shutil.rmtree(work, ignore_errors=True)
if only_stored:
    sys.exit(0)

# Deflate: one archive of DEFLATE_MB megabytes of text-like data (words of a
# fixed vocabulary and numbers, about 2:1), made by Info-ZIP zip at its default
# level. Ours writes every member, as unzip -o does; unzip -t only inflates and
# checks. Each takes its turn in every round; min, median and max of the rounds.
work = tempfile.mkdtemp(prefix="zip_bench.")
try:
    import random
    rnd = random.Random(7)
    words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 10)))
             for _ in range(5000)]
    text = os.path.join(work, "data.txt")
    with open(text, "w") as f:
        n = 0
        while n < deflate_mb << 20:
            line = " ".join(rnd.choice(words) for _ in range(rnd.randint(5, 15))) + " %d\n" % rnd.randint(0, 99999)
            f.write(line)
            n += len(line)
    archive = os.path.join(work, "data.zip")
    subprocess.run(["zip", "-q", "-j", archive, text], check=True)
    os.remove(text)
    out = os.path.join(work, "out")
    env = dict(os.environ, ZIP_BENCH_ARCHIVE=archive, ZIP_BENCH_OUT=out)
    sides = {
        "ours": lambda: timed([bench, "--benchmark_filter=BM_ExtractArchive"], env),
        "unzip -o": lambda: timed(["unzip", "-qq", "-o", archive, "-d", out]),
        "unzip -t": lambda: timed(["unzip", "-qq", "-t", archive]),
    }
    got = {k: [] for k in sides}
    for _ in range(runs):
        for name, run in sides.items():
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            got[name].append(run())
    print()
    print("Deflate: %d MB of text in %.1f MB (Info-ZIP zip -6), %d rounds" %
          (deflate_mb, os.path.getsize(archive) / 1048576.0, runs))
    print("%-9s %28s %28s" % ("", "wall s (min median max)", "cpu s (min median max)"))
    for name, rs in got.items():
        print("%-9s %28s %28s" % (name, mmm([w for w, _ in rs]), mmm([c for _, c in rs])))
    best = {k: min(w for w, _ in v) for k, v in got.items()}
    print("ratio ours / unzip -o %.2f, ours / unzip -t %.2f (best rounds; goal at most 1.0)" %
          (best["ours"] / best["unzip -o"], best["ours"] / best["unzip -t"]))
finally:
    shutil.rmtree(work, ignore_errors=True)
PY