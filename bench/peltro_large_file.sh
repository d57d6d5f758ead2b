#!/usr/bin/env bash
# A 20 MB Unix text file in PELTRO, nano and vim, each the real program in a
# tmux pane of 80x24: the time from start until the file's first screen shows
# (open), from the key that jumps to the end of the text (PELTRO Ctrl-PgDn,
# nano Alt-/, vim G) until its last line shows (jump to end), then, back at
# the top, from the save key after a line typed there (F2, Ctrl-S, :w) until
# the file on disk has it (save). They take turns, several rounds; prints each
# one's median, best and worst in milliseconds and PELTRO's ratio to each, and
# checks every saved file differs from the original by the typed line alone.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-4}" --target peltro >/dev/null
for peer in nano vim; do
  command -v $peer >/dev/null || { echo "$peer is not installed (apt-get install $peer)" >&2; exit 1; }
done

python3 - "$(pwd)/build/peltro/peltro" "${RUNS:-5}" "${MB:-20}" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

peltro, runs, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
work = tempfile.mkdtemp(prefix="peltro_large_")
sock = "peltro_large_%d" % os.getpid()
line = "".join("abc " for _ in range(15)) + "def\n"
last = "the last line of the text\n"
original = (line * (mb * 1024 * 1024 // len(line)) + last).encode()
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
    argv = {"peltro": [peltro, path], "nano": ["nano", "--ignorercfiles", path],
            "vim": ["vim", "-u", "NONE", "-i", "NONE", "-N", "-n", path]}[editor]
    t0 = time.perf_counter()
    tmux("new-session", "-d", "-s", "e", "-x", "80", "-y", "24", "-c", work,
         "env", "TERM=tmux-256color", *argv)
    opened = wait(lambda: "abc abc abc" in screen()) - t0
    time.sleep(0.1)  # settled: the jump is timed alone
    t2 = time.perf_counter()
    tmux("send-keys", "-t", "e", {"peltro": "C-PageDown", "nano": "M-/", "vim": "G"}[editor])
    jumped = wait(lambda: "the last line" in screen()) - t2
    tmux("send-keys", "-t", "e", {"peltro": "C-PageUp", "nano": "M-\\", "vim": "gg"}[editor])
    wait(lambda: "the last line" not in screen())
    if editor == "vim":
        tmux("send-keys", "-t", "e", "i")
    tmux("send-keys", "-t", "e", "-l", "typed line")
    tmux("send-keys", "-t", "e", "Enter")
    wait(lambda: "typed line" in screen())
    if editor == "vim":
        tmux("send-keys", "-t", "e", "Escape")
        time.sleep(0.05)
        tmux("send-keys", "-t", "e", "-l", ":w")
    t1 = time.perf_counter()
    tmux("send-keys", "-t", "e", {"peltro": "F2", "nano": "C-s", "vim": "Enter"}[editor])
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
    return opened * 1000, jumped * 1000, saved_at * 1000

results = {"peltro": [], "nano": [], "vim": []}
try:
    for _ in range(runs):
        for editor in results:
            results[editor].append(run(editor))
finally:
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
print("%d MB Unix text, %d rounds; milliseconds: median (best..worst)" % (mb, runs))
whats = ("open", "jump to end", "save")
for editor, rows in results.items():
    for i, what in enumerate(whats):
        v = [r[i] for r in rows]
        print("  %-6s %-22s %8.1f (%.1f..%.1f)" % (editor, what, statistics.median(v), min(v), max(v)))
for i, what in enumerate(whats):
    ours = statistics.median(r[i] for r in results["peltro"])
    print("  PELTRO / peer, %-11s %s" % (what, "  ".join(
        "%s %.2fx" % (peer, ours / statistics.median(r[i] for r in results[peer])) for peer in ("nano", "vim"))))
PY
