#!/usr/bin/env bash
# A telnet host that asks and asks (IAC DO 5, which we refuse each time) and
# never reads our answers, through a 4 KB receive buffer: MORDAX's resident
# memory at the start and every ten seconds of SECONDS. Beside it, socat
# reads the same flood from an identical server, as a plain client that
# answers nothing.
#
#   bench/telnet_flood_rss.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
secs=${2:-60}
mordax=$build/bin/mordax
[ -x "$mordax" ] || { echo "build $mordax first" >&2; exit 2; }
for p in tmux socat python3; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 2; }; done

work=$(mktemp -d)
sock="mordax_flood_$$"
pids=()
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The asking host: takes one connection, sends IAC DO 5 for as long as it may, reads nothing.
cat > "$work/server.py" <<'PY'
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.bind(("127.0.0.1", 0)); s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
ask = b"\xff\xfd\x05" * 4096
sent = 0
end = time.time() + float(sys.argv[2])
c.settimeout(0.2)
while time.time() < end:
    try:
        sent += c.send(ask)
    except socket.timeout:
        pass
    except OSError:
        break
open(sys.argv[1] + ".sent", "w").write(str(sent))
time.sleep(3600)
PY
start_server() {  # NAME: its port lands in $work/NAME
  python3 "$work/server.py" "$work/$1" $((secs + 5)) >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$1" ] && break; sleep 0.05; done
}
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

start_server mordax
port=$(cat "$work/mordax")
tmux -L "$sock" -f /dev/null new-session -d -s m -x 80 -y 25 \
  "cd $work && MORDAX_COM1=telnet:127.0.0.1:$port exec $mordax"
mpid=$(tmux -L "$sock" display -p -t m '#{pane_pid}')  # the shell's exec made it mordax
start_server socat
socat -u TCP:127.0.0.1:"$(cat "$work/socat")" /dev/null & spid=$!; pids+=($spid)
sleep 1
printf "%6s %14s %14s\n" seconds "mordax RSS kB" "socat RSS kB"
printf "%6d %14d %14d\n" 0 "$(rss "$mpid")" "$(rss "$spid")"
for ((t = 10; t <= secs; t += 10)); do
  sleep 10
  printf "%6d %14d %14d\n" "$t" "$(rss "$mpid")" "$(rss "$spid")"
done
sleep 5
echo "the hosts sent $(cat "$work/mordax.sent" 2>/dev/null || echo ?) bytes to mordax, $(cat "$work/socat.sent" 2>/dev/null || echo ?) to socat"
