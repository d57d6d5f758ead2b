#!/usr/bin/env bash
# A 60 KB paste of indented lines into PELTRO with auto-indent on (Ctrl-O)
# and into nano -i, both real programs in a tmux pane of 80x24, the paste
# bracketed as a terminal sends it (tmux paste-buffer -p). Times from the
# paste until its last line shows; they take turns, several rounds; prints
# each one's median, best and worst in milliseconds, and checks that every
# file saved after the paste holds the pasted text byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-4}" --target peltro >/dev/null
command -v nano >/dev/null || { echo "nano is not installed (apt-get install nano)" >&2; exit 1; }

python3 - "$(pwd)/build/peltro/peltro" "${RUNS:-5}" "${KB:-60}" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

peltro, runs, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
work = tempfile.mkdtemp(prefix="peltro_paste_")
sock = "peltro_paste_%d" % os.getpid()
lines, i = [], 0
while sum(len(l) for l in lines) < kb * 1024:
    lines.append(" " * (4 * (i % 4)) + "if (value_%d > limit) { count += %d; }\n" % (i, i))
    i += 1
pasted = "".join(lines) + "END-OF-PASTE"
buffer_file = os.path.join(work, "paste.src")
with open(buffer_file, "w") as f:
    f.write(pasted)

def tmux(*args, capture=False):
    r = subprocess.run(["tmux", "-L", sock, "-f", "/dev/null"] + list(args),
                       capture_output=True, text=True)
    return r.stdout if capture else r.returncode

def wait(pred, what, timeout=120):
    t0 = time.perf_counter()
    while not pred():
        if time.perf_counter() - t0 > timeout:
            raise SystemExit("timed out waiting for %s:\n%s" % (what, screen()))
        time.sleep(0.002)
    return time.perf_counter()

def screen():
    return tmux("capture-pane", "-p", "-t", "e", capture=True)

def run(editor):
    path = os.path.join(work, "pasted.txt")
    for name in ("pasted.txt", "pasted.BAK"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    argv = [peltro, path] if editor == "peltro" else ["nano", "--ignorercfiles", "-i", "-L", path]
    # A server just killed may still hold the socket for a moment.
    for _ in range(50):
        if tmux("new-session", "-d", "-s", "e", "-x", "80", "-y", "24", "-c", work,
                "env", "TERM=tmux-256color", *argv) == 0:
            break
        time.sleep(0.1)
    wait(lambda: "pasted.txt" in screen(), "the editor")
    if editor == "peltro":
        tmux("send-keys", "-t", "e", "C-o")  # auto-indent on
    time.sleep(0.3)
    tmux("load-buffer", "-b", "p", buffer_file)
    t0 = time.perf_counter()
    tmux("paste-buffer", "-p", "-d", "-b", "p", "-t", "e")
    took = wait(lambda: "END-OF-PASTE" in screen(), "the paste's last line") - t0
    tmux("send-keys", "-t", "e", "F2" if editor == "peltro" else "C-s")
    def saved():
        try:
            with open(path) as f:
                return f.read() == pasted
        except OSError:
            return False
    try:
        wait(saved, "the save", timeout=10)
    except SystemExit:
        raise SystemExit("%s: the file saved after the paste is not the pasted text" % editor)
    tmux("kill-server")
    wait(lambda: tmux("has-session", "-t", "e") != 0, "the end of the server", timeout=10)
    return took * 1000

results = {"peltro": [], "nano": []}
try:
    for _ in range(runs):
        for editor in ("peltro", "nano"):
            results[editor].append(run(editor))
finally:
    tmux("kill-server")
    shutil.rmtree(work, ignore_errors=True)
print("%d KB bracketed paste, auto-indent on, %d rounds; milliseconds: median (best..worst)" % (len(pasted) // 1024, runs))
for editor, v in results.items():
    print("  %-6s %8.1f (%.1f..%.1f)" % (editor, statistics.median(v), min(v), max(v)))
PY
