#!/usr/bin/env bash
# Times a dialing script's logon against the time its text takes to arrive.
# A small board on the loopback sends its screens at a line's pace (BPS bits a
# second, ten bits a character) and waits for each answer; MORDAX dials it
# from the phone directory (Alt-D, Enter) on the built-in modem and runs the
# entry's script, one WAITFOR and SENDTXT per screen.
#
#   bench/script_logon_bench.sh [BUILD_DIR] [ROUNDS] [BPS]
#
# Two logons: about 400 bytes in three screens (login, password, a menu key),
# and a 20 KB welcome screen before WAITFOR END-MARK. Prints per logon the
# best and worst of ROUNDS: the seconds the text took to arrive, the seconds
# from the first byte to the last answer, and their ratio (the goal: 1.2 or
# less). A logon whose answers never come is reported as failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
rounds=${2:-3}
bps=${3:-38400}
mordax=$build/bin/mordax
[ -x "$mordax" ] || { echo "build $mordax first (cmake --build $build --target mordax)" >&2; exit 2; }
for p in tmux python3; do command -v $p >/dev/null || { echo "missing: $p" >&2; exit 2; }; done

work=$(mktemp -d)
sock="logonbench_$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

pane() { tmux -L "$sock" capture-pane -p -t bench 2>/dev/null || true; }
wait_text() {  # TEXT SECONDS
  local end=$(( $(date +%s) + $2 ))
  until pane | grep -qF -- "$1"; do
    [ "$(date +%s)" -le "$end" ] || return 1
    sleep 0.05
  done
}

# The board: serves one call of the named logon, then prints
# "ARRIVAL_SECONDS TOTAL_SECONDS" (or "failed ...").
cat > "$work/board.py" <<'PY'
import socket, sys, time
kind, bps, port_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rate = bps / 10.0  # characters a second
art = "".join("\x1b[1;3%dm%s\x1b[0m" % (i % 8, ("%-70s" % ("Line %d of the welcome screen" % i))) + "\r\n"
              for i in range(300))
if kind == "small":
    steps = [("Welcome to the bench board, a small one for testing.\r\n" * 3 + "login: ", b"guest\r"),
             ("\r\nPassword: ", b"secret\r"),
             ("\r\nLast call: yesterday.  You have no mail.\r\n" * 2 + "[M]ain menu, [G]oodbye ? ", b"M\r")]
else:
    steps = [(art[:20000] + "\r\nEND-MARK ", b"caller\r")]
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
open(port_file, "w").write(str(srv.getsockname()[1]))
srv.settimeout(60)
conn, _ = srv.accept()
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
conn.settimeout(0.01)
start = time.monotonic()
arrival = 0.0
chunk = 32
for text, answer in steps:
    data = text.encode("latin-1")
    t = time.monotonic()
    for i in range(0, len(data), chunk):
        conn.sendall(data[i:i + chunk])
        due = t + (i + chunk) / rate
        while time.monotonic() < due:
            time.sleep(max(0.0, min(0.002, due - time.monotonic())))
    arrival += time.monotonic() - t
    got = b""
    limit = time.monotonic() + 60
    while answer not in got:
        if time.monotonic() > limit:
            print("failed waiting for", answer)
            sys.exit(0)
        try:
            got += conn.recv(4096)
        except socket.timeout:
            pass
total = time.monotonic() - start
print("%.3f %.3f" % (arrival, total))
PY

script_for() {
  if [ "$1" = small ]; then
    printf 'WAITFOR login:\r\nSENDTXT guest\r\nWAITFOR Password:\r\nSENDTXT secret\r\nWAITFOR oodbye ?\r\nSENDTXT M\r\n'
  else
    printf 'WAITFOR END-MARK\r\nSENDTXT caller\r\n'
  fi
}

# one KIND: a single call; prints what the board printed.
one() {
  local kind=$1 port number
  rm -f "$work/port" "$work/result"
  python3 "$work/board.py" "$kind" "$bps" "$work/port" > "$work/result" &
  local board=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
  number="tcp:127.0.0.1:$port"
  printf '%-30s %-19s %-6s 8N1 %-12s\r\n' "Bench board" "$number" 2400 LOGON > "$work/MORDAX.PHO"
  script_for "$kind" > "$work/LOGON.SCR"
  tmux -L "$sock" kill-server 2>/dev/null || true
  tmux -L "$sock" -f /dev/null new-session -d -s bench -x 80 -y 25 -c "$work" \
    "MORDAX_LOCK_DIR=$work $mordax"
  wait_text "Phone number list." 20 || { echo "failed: no menu"; kill $board 2>/dev/null; return; }
  tmux -L "$sock" send-keys -t bench Escape; sleep 0.4
  tmux -L "$sock" send-keys -t bench M-d
  wait_text " Phone Number Selection " 20 || { echo "failed: no directory"; kill $board 2>/dev/null; return; }
  tmux -L "$sock" send-keys -t bench Enter
  wait "$board" || true
  cat "$work/result"
  tmux -L "$sock" kill-server 2>/dev/null || true
}

printf '%-8s %10s %10s %8s   (%d bps, best and worst of %d)\n' logon arrival total ratio "$bps" "$rounds"
for kind in small large; do
  results=()
  for r in $(seq "$rounds"); do results+=("$(one "$kind")"); done
  printf '%s\n' "${results[@]}" | awk -v kind="$kind" '
    $1 == "failed" { failed++; next }
    { r = $2 / $1; if (n == 0 || r < best) { best = r; ba = $1; bt = $2 }
      if (n == 0 || r > worst) { worst = r; wa = $1; wt = $2 }; n++ }
    END {
      if (n == 0) { printf "%-8s failed in every round\n", kind; exit }
      printf "%-8s %10.2f %10.2f %8.2f   best\n", kind, ba, bt, best
      printf "%-8s %10.2f %10.2f %8.2f   worst%s\n", "", wa, wt, worst, failed ? " (" failed " failed)" : ""
    }'
done
