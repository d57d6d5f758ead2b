#!/usr/bin/env bash
# A 20 MB Unix text file in PELTRO and in nano, both real programs in a tmux
# pane of 80x24: the time from start until the file's first screen shows
# (open), then from F2 (nano: Ctrl-S) after a line typed at its top until the
# file on disk has it (save). They take turns, several rounds; prints each
# one's median, best and worst in milliseconds, and checks every saved file
# differs from the original by the typed line alone.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-4}" --target peltro >/dev/null
command -v nano >/dev/null || { echo "nano is not installed (apt-get install nano)" >&2; exit 1; }

python3 - "$(pwd)/build/peltro/peltro" "${RUNS:-5}" "${MB:-20}" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

peltro, runs, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
work = tempfile.mkdtemp(prefix="peltro_large_")
sock = "peltro_large_%d" % os.getpid()
line = "".join("abc " for _ in range(15)) + "def\n"
original = (line * (mb * 1024 * 1024 // len(line))).encode()
typed = b"typed line\n"

def tmux(*args, capture=False):
    r = subprocess.run(["tmux", "-L", sock, "-f", "/dev/null"] + list(args),
                       capture_output=True, text=True)
    return r.stdout if capture else r.returncode

def wait(pred, timeout=60):
    t0 = time.perf_counter()
    while not pred():
        if time.perf_counter() - t0 > timeout:
            raise SystemExit("timed out")
        time.sleep(0.002)
    return time.perf_counter()

def screen():
    return tmux("capture-pane", "-p", "-t", "e", capture=True)

def run(editor):
    path = os.path.join(work, "large.txt")
    with open(path, "wb") as f:
        f.write(original)
    for bak in ("large.BAK", "large.txt~"):
        if os.path.exists(os.path.join(work, bak)):
            os.remove(os.path.join(work, bak))
    argv = [peltro, path] if editor == "peltro" else ["nano", "--ignorercfiles", path]
    t0 = time.perf_counter()
    tmux("new-session", "-d", "-s", "e", "-x", "80", "-y", "24", "-c", work,
         "env", "TERM=tmux-256color", *argv)
    opened = wait(lambda: "abc abc abc" in screen()) - t0
    tmux("send-keys", "-t", "e", "-l", "typed line")
    tmux("send-keys", "-t", "e", "Enter")
    wait(lambda: "typed line" in screen())
    size0 = os.path.getsize(path)
    t1 = time.perf_counter()
    if editor == "peltro":
        tmux("send-keys", "-t", "e", "F2")
    else:
        tmux("send-keys", "-t", "e", "C-s")
    def saved():
        try:
            return os.path.getsize(path) == len(original) + len(typed)
        except OSError:
            return False
    saved_at = wait(saved) - t1
    time.sleep(0.2)  # the writer finishes before the file is read back
    with open(path, "rb") as f:
        ok = f.read() == typed + original
    tmux("kill-server")
    if not ok:
        raise SystemExit("%s: the saved file differs from the original by more than the typed line" % editor)
    return opened * 1000, saved_at * 1000

results = {"peltro": [], "nano": []}
try:
    for _ in range(runs):
        for editor in ("peltro", "nano"):
            results[editor].append(run(editor))
finally:
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
print("%d MB Unix text, %d rounds; milliseconds: median (best..worst)" % (mb, runs))
for editor, rows in results.items():
    for i, what in enumerate(("open", "save")):
        v = [r[i] for r in rows]
        print("  %-6s %-22s %8.1f (%.1f..%.1f)" % (editor, what, statistics.median(v), min(v), max(v)))
PY
