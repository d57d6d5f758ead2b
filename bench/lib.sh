# Shared by the benchmark scripts that time the real programs: the mordax
# binary in a tmux pane on a pty it makes itself (MORDAX_COM1=pty:LINK), a
# peer on that pty's slave as a remote login would run it, the peers' own
# pair on a pty of the same kind, and the rounds' figures.
#
#   . "$(dirname "$0")/lib.sh"; bench_init NAME [BUILD_DIR]
#
# Every case is timed from its start (the key that starts it, or the peer's
# start) until the received file is whole (size reached, then compared with
# cmp); MORDAX's verdict on its screen ("Download complete", "Upload
# complete") must follow, and its time is kept too. Wrong bytes stop the
# script; a verdict other than complete is counted, reported with the
# figures, and makes the script's status 1.

bench_init() {  # NAME [BUILD_DIR]
  bench_name=$1
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$(cd "${2:-$here/build}" && pwd)
  mordax=$build/bin/mordax
  link=$build/bench/xymodem_bench
  for p in tmux python3 cmp; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 2; }; done
  work=$(mktemp -d "${TMPDIR:-/tmp}/$bench_name.XXXXXX")
  sock=$bench_name$$
  peer_pid=
  trap bench_cleanup EXIT INT TERM
  declare -gA bench_file bench_verdict bench_base bench_failed
  bench_cases=()
}

bench_cleanup() {
  bench_stop_peer
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}

bench_need() {  # PROGRAM...: built ones by path, installed ones by name
  local p
  for p in "$@"; do
    case $p in
      /*) [ -x "$p" ] || { echo "build $p first (scripts/build.sh)" >&2; exit 2; } ;;
      *) command -v "$p" >/dev/null || { echo "$p is not installed (scripts/setup.sh)" >&2; exit 2; } ;;
    esac
  done
}

now() { date +%s.%N; }
tm() { tmux -L "$sock" -f /dev/null "$@"; }
screen() { tm capture-pane -p -t "$1" 2>/dev/null || true; }
load() { uptime | sed 's/.*load average/load average/'; }

# wait_text PANE SECONDS TEXT...: waits until one of the texts shows; prints
# the one that did.
wait_text() {
  local pane=$1 end t s
  end=$(( $(date +%s) + $2 )); shift 2
  while :; do
    s=$(screen "$pane")
    for t in "$@"; do
      case $s in *"$t"*) printf '%s\n' "$t"; return 0 ;; esac
    done
    [ "$(date +%s)" -le "$end" ] || { echo "no \"$1\" on $pane:" >&2; printf '%s\n' "$s" >&2; return 1; }
    sleep 0.01
  done
}

# watch_size SECONDS FILE SIZE [FILE SIZE...]: starts a watch (one process
# polling, none forked per look) for every FILE to be at least SIZE bytes,
# and returns once it is watching, so that its start-up is not timed;
# watch_done VAR waits for it and sets VAR to the wall-clock time it saw
# them whole, or fails.
watch_size() {
  rm -f "$work/watch.ready" "$work/watch.out"
  python3 - "$work/watch.ready" "$@" > "$work/watch.out" <<'PY' &
import os, sys, time
open(sys.argv[1], "w").close()
limit = time.time() + float(sys.argv[2])
want = list(zip(sys.argv[3::2], map(int, sys.argv[4::2])))
def size(p):
    # The name as the receiver spelt it: rz and C-Kermit write SEND.BIN as send.bin.
    d, b = os.path.split(p)
    try:
        for n in (b, *(n for n in os.listdir(d or ".") if n.lower() == b.lower())):
            try:
                return os.stat(os.path.join(d, n)).st_size
            except OSError:
                pass
    except OSError:
        pass
    return -1
while not all(size(p) >= n for p, n in want):
    if time.time() > limit:
        sys.exit("never complete: " + " ".join("%s %d/%d" % (p, size(p), n) for p, n in want))
    time.sleep(0.001)
print("%.6f" % time.time())
PY
  watch_pid=$!
  until [ -e "$work/watch.ready" ]; do sleep 0.005; done
}
watch_done() { wait "$watch_pid" && read -r "$1" < "$work/watch.out"; }

# mordax_launch PANE COM1: a MORDAX on its title screen (the phone list),
# set up as mordax_start says, its transfer directory empty.
mordax_launch() {
  local pane=$1 dir=$work/$1
  tm kill-session -t "$pane" 2>/dev/null || true
  rm -rf "$dir"; mkdir -p "$dir/MORDAX/FILES"
  # A pty line starts in VT, whose upload and download keys are Alt-PgUp and
  # Alt-PgDn: the designed ANSI-BBS keys here. The file also keeps MORDAX's
  # setup in this folder, not in the user's.
  printf 'EMULATION=ANSI-BBS\r\n' > "$dir/MORDAX.TRM"
  tm new-session -d -s "$pane" -x 80 -y 25 -c "$dir" \
    "exec env TERM=tmux-256color DOS_DRIVE_C=$dir MORDAX_COM1=$2 MORDAX_LOCK_DIR=$work $mordax /NOALERT"
  wait_text "$pane" 15 DialList >/dev/null
}

# A MORDAX in pane PANE: its drive C (and working directory, for MORDAX.DAT)
# is $work/PANE, its transfer directory $work/PANE/MORDAX/FILES, COM1 the
# line COM1 names (pty:LINK: a pty whose slave is linked as LINK). PROTOCOL
# is the entry of Setup / Protocol (0 XMODEM, 1 XMODEM 1K, 2 YMODEM,
# 3 YMODEM-G, 4 ZMODEM, 5 Kermit) made the default, as a user chooses it.
# /NOALERT: the tones at a transfer's end (a terminal bell and its wait,
# about a second) would stand between the end and the verdict.
mordax_start() {  # PANE COM1 PROTOCOL
  local pane=$1 com1=$2 i
  mordax_launch "$pane" "$com1"
  tm send-keys -t "$pane" S; wait_text "$pane" 10 "Display setup" >/dev/null
  tm send-keys -t "$pane" r; wait_text "$pane" 10 "KERMIT   (Batch)" >/dev/null
  for ((i = 0; i < $3; i++)); do tm send-keys -t "$pane" Down; done
  tm send-keys -t "$pane" Enter
  for i in 1 2 3 4; do
    sleep 0.3
    screen "$pane" | grep -qF "F10=Menu" && break
    tm send-keys -t "$pane" Escape
  done
  wait_text "$pane" 10 "F10=Menu" >/dev/null
  case $com1 in pty:*) [ -e "${com1#pty:}" ] || { echo "MORDAX made no ${com1#pty:}" >&2; return 1; } ;; esac
}

# PgUp and the file's name typed at the prompt; the Enter that starts the
# upload is the caller's (mordax_go), so that the clock starts with it.
mordax_upload_prompt() {  # PANE NAME
  tm send-keys -t "$1" PPage; wait_text "$1" 10 "Enter file to upload:" >/dev/null
  tm send-keys -t "$1" -l "$2"
}
mordax_go() { tm send-keys -t "$1" Enter; }
mordax_download() {  # PANE: PgDn, for a batch protocol (no name asked)
  tm send-keys -t "$1" NPage; wait_text "$1" 10 "Protocol Download" >/dev/null
}

# The verdict on MORDAX's screen; prints the wall-clock time it showed, or
# fails, saying what it showed.
mordax_verdict() {  # PANE SECONDS
  local v
  v=$(wait_text "$1" "$2" "Download complete" "Upload complete" "Download failed" "Upload failed") || return 1
  case $v in *complete) now ;; *) echo "MORDAX: $(screen "$1" | grep -o "$v.*" | head -1)" >&2; return 1 ;; esac
}
# verdict_failed CASE: counts a round whose verdict was not complete.
verdict_failed() { bench_failed[$1]=$(( ${bench_failed[$1]:-0} + 1 )); }

# A peer on LINE, the slave of MORDAX's pty, in DIR: its terminal (the
# controlling one, as a login's is), input and output.
peer_on() {  # LINE DIR COMMAND
  (cd "$2" && exec setsid sh -c "exec $3 <> '$1' >&0" 2>>"$work/peer.log") &
  peer_pid=$!
}
# The peers' own pair: A on the master of a fresh pty, B on its slave (the
# same kind of link as MORDAX's); the helper ends when the receiver (a or b)
# has. Its output ("seconds exit-code cpu-a cpu-b") goes to $work/pair.out.
pair_on_pty() {  # a|b COMMAND_A COMMAND_B
  "$link" link "$1" "$2" "$3" > "$work/pair.out" 2>/dev/null &
  peer_pid=$!
}
# Waits up to SECONDS for the peer (or the pair) to end; stops it then.
bench_stop_peer() {  # [SECONDS]
  [ -n "${peer_pid:-}" ] || return 0
  local i=0 n=$(( ${1:-0} * 50 ))
  while [ $i -lt $n ] && kill -0 "$peer_pid" 2>/dev/null; do sleep 0.02; i=$((i + 1)); done
  if kill -0 "$peer_pid" 2>/dev/null; then
    local p
    for p in $(pgrep -P "$peer_pid"); do kill -KILL "$p" 2>/dev/null || true; done
    kill -KILL "$peer_pid" 2>/dev/null || true
  fi
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=
}

# same FILE_SENT FILE_RECEIVED: the bytes as sent (an XMODEM receiver may add
# padding after them); the received name is found case-blind.
same() {
  local n f=$2
  [ -e "$f" ] || f=$(find "$(dirname "$2")" -maxdepth 1 -iname "$(basename "$2")" | head -1)
  set -- "$1" "${f:-$2}"
  n=$(stat -c %s "$1")
  [ "$(stat -c %s "$2")" -ge "$n" ] && cmp -s -n "$n" "$1" "$2" || { echo "$2 differs from $1" >&2; return 1; }
}

# bench_source NAME SIZE: the file every case sends, $work/src/NAME, of SIZE
# random bytes; the cases below send it and look for it on the other side.
bench_source() {
  src_name=$1 src_size=$2
  mkdir -p "$work/src"
  head -c "$2" /dev/urandom > "$work/src/$1"
}
fresh_dst() { rm -rf "$work/dst"; mkdir -p "$work/dst"; }

# case_pair CASE SENDER RECEIVER [relayed]: the peers' own pair on one pty,
# the sender in $work/src on the master, the receiver in $work/dst on the
# slave; relayed, each on the slave of a pty of its own, the two masters
# joined in blocks. Its verdict is the receiver's end with 0 (one that has
# not ended 10 s after the file was whole is let go, and only said).
case_pair() {
  local t0 t1 secs code sender_code
  fresh_dst
  watch_size 300 "$work/dst/$src_name" "$src_size"
  t0=$(now)
  if [ -n "${4:-}" ]; then
    "$link" relay "cd $work/src && exec $2" "cd $work/dst && exec $3" > "$work/pair.out" 2>/dev/null &
    peer_pid=$!
  else
    pair_on_pty b "cd $work/src && exec $2" "cd $work/dst && exec $3"
  fi
  watch_done t1
  bench_stop_peer 10
  same "$work/src/$src_name" "$work/dst/$src_name"
  # link: seconds until the receiver ended, its code; relay: seconds until
  # both had, the sender's code, the receiver's.
  if [ -n "${4:-}" ]; then read -r secs sender_code code < "$work/pair.out" || secs=; else read -r secs code _ < "$work/pair.out" || secs=; fi
  if [ -z "$secs" ]; then
    echo "$1: the receiver had not ended 10 s after the file was whole"
    note "$1" "$t0" "$t1"
    return
  fi
  [ "$code" = 0 ] || { echo "$1: the receiver ended with $code" >&2; exit 1; }
  note "$1" "$t0" "$t1" "$(awk -v a="$t0" -v b="$secs" 'BEGIN { printf "%.6f", a + b }')"
}

# case_upload CASE PROTOCOL RECEIVER: the receiver waits in $work/dst on the
# slave of MORDAX's pty; PgUp, the name, and the clock starts with the Enter.
case_upload() {
  local t0 t1 tv
  mordax_start m "pty:$work/line" "$2"
  cp "$work/src/$src_name" "$work/m/MORDAX/FILES/"
  fresh_dst
  peer_on "$work/line" "$work/dst" "$3"
  mordax_upload_prompt m "$src_name"
  watch_size 300 "$work/dst/$src_name" "$src_size"
  t0=$(now); mordax_go m
  watch_done t1
  tv=$(mordax_verdict m 120) || verdict_failed "$1"
  same "$work/src/$src_name" "$work/dst/$src_name"
  bench_stop_peer 5
  note "$1" "$t0" "$t1" "$tv"
}

# case_download CASE PROTOCOL SENDER [PgDn]: the clock starts with the sender
# in $work/src on the slave of MORDAX's pty; with PgDn pressed first (a
# ZMODEM sender starts the download by itself).
case_download() {
  local t0 t1 tv files=$work/m/MORDAX/FILES
  mordax_start m "pty:$work/line" "$2"
  [ -z "${4:-}" ] || mordax_download m
  watch_size 300 "$files/$src_name" "$src_size"
  t0=$(now)
  peer_on "$work/line" "$work/src" "$3"
  watch_done t1
  tv=$(mordax_verdict m 120) || verdict_failed "$1"
  same "$work/src/$src_name" "$files/$src_name"
  bench_stop_peer 5
  note "$1" "$t0" "$t1" "$tv"
}

# note CASE START FILE_END [VERDICT_END]: one round of a case.
note() {
  local c=$1
  [ -n "${bench_file[$c]+x}" ] || bench_cases+=("$c")
  bench_file[$c]="${bench_file[$c]:-} $(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", b - a }')"
  [ -z "${4:-}" ] || bench_verdict[$c]="${bench_verdict[$c]:-} $(awk -v a="$2" -v b="$4" 'BEGIN { printf "%.3f", b - a }')"
}

# bench_rounds ROUNDS CASE_FUNCTION...: the cases take turns in every round,
# each round starting one further along, so that a busy spell of the machine
# falls on all of them alike. Prints the load before each round.
bench_rounds() {
  local rounds=$1 r i n; shift
  local cases=("$@"); n=${#cases[@]}
  for ((r = 0; r < rounds; r++)); do
    echo "round $((r + 1)): $(load)"
    for ((i = 0; i < n; i++)); do "${cases[$(( (i + r) % n ))]}"; done
  done
}

# stats "X Y Z": median min max
stats() { tr ' ' '\n' <<< "$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR] }'; }

# bench_report BASE_CASE: per case the median seconds until the file was
# whole, the spread (best..worst) and the ratio of the median to BASE_CASE's
# (or to that of the case bench_base[CASE] names); then the same for the
# verdict (MORDAX's screen, or the peer receiver's end), its ratio again to
# the pair's time to the whole file; then every round.
bench_report() {
  local base=$1 c m lo hi bm vm vlo vhi ratio vr
  printf '%-24s %8s %17s %7s   %9s %17s %7s\n' case file_s spread x_pair verdict_s spread x_pair
  for c in "${bench_cases[@]}"; do
    read -r m lo hi <<< "$(stats "${bench_file[$c]}")"
    read -r bm _ _ <<< "$(stats "${bench_file[${bench_base[$c]:-$base}]}")"
    ratio=$(awk -v a="$m" -v b="$bm" 'BEGIN { printf "%.2f", a / b }')
    if [ -n "${bench_verdict[$c]:-}" ]; then
      read -r vm vlo vhi <<< "$(stats "${bench_verdict[$c]}")"
      vr=$(awk -v a="$vm" -v b="$bm" 'BEGIN { printf "%.2f", a / b }')
      printf '%-24s %8.3f %8.3f..%-7.3f %6sx   %9.3f %8.3f..%-7.3f %6sx\n' "$c" "$m" "$lo" "$hi" "$ratio" "$vm" "$vlo" "$vhi" "$vr"
    else
      printf '%-24s %8.3f %8.3f..%-7.3f %6sx\n' "$c" "$m" "$lo" "$hi" "$ratio"
    fi
  done
  echo "every round (seconds until the file was whole / until the verdict):"
  for c in "${bench_cases[@]}"; do printf '  %-24s%s  /%s\n' "$c" "${bench_file[$c]}" "${bench_verdict[$c]:- -}"; done
  local failed=0
  for c in "${!bench_failed[@]}"; do
    echo "$c: the verdict was not complete in ${bench_failed[$c]} round(s), though the file was whole"
    failed=1
  done
  return $failed
}
