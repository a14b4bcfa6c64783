#!/usr/bin/env bash
# The desktop launcher opened for real under Xvfb:
#  - with 8765-8804 all taken it shows the port error window and exits 1;
#  - with only 8765 taken it serves on 8766;
#  - it serves on a free port, opens its window, the page loads, and closing the window
#    ends the process with 0 (QUILLMAR_CLOUD=1 in the environment is ignored);
#  - on a 1366x768 laptop screen the window fits, and the next run opens at the size the
#    last one closed with.
set -u
launcher="$1"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done; exit 1; }

display=":$((100 + RANDOM % 800))"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY="$display" NO_AT_BRIDGE=1
# GTK and WebKit keep allocations until exit by design; leak reports would be theirs.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

wait_line() {  # file pattern seconds
  for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

hold_ports() {  # first last: binds the ports until killed
  rm -f "$work/held"
  python3 - "$1" "$2" "$work/held" <<'PY' &
import socket, sys, time
socks = []
for p in range(int(sys.argv[1]), int(sys.argv[2]) + 1):
    # A port a previous launcher served may linger for a while after it ended (its window's
    # helper processes close their connections late): wait for it.
    for _ in range(750):
        s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", p)); break
        except OSError:
            s.close(); time.sleep(0.1)
    s.listen(1); socks.append(s)
open(sys.argv[3], "w").write("held")
time.sleep(600)
PY
  holder=$!
  wait_line "$work/held" held 90 || fail "could not take ports $1-$2"
}

run_launcher() {  # name
  mkdir -p "$work/$1"
  # A session of its own, so the window's helper processes can be waited for afterwards.
  QUILLMAR_DATA_DIR="$work/$1" QUILLMAR_CLOUD=1 setsid "$launcher" >"$work/$1.out" 2>"$work/$1.err" &
  pid=$!
}

reap_session() {  # sid: the web view's helper processes end a little after the window
  for _ in $(seq 100); do pgrep -s "$1" >/dev/null || return 0; sleep 0.1; done
  pkill -9 -s "$1" 2>/dev/null || true
}

# The cases run in the order that leaves each the ports it needs: a served port stays
# in TIME_WAIT for a minute after its connections close.
# 3. every port taken: error window, exit 1
hold_ports 8765 8804
run_launcher third
wait_line "$work/third.err" "error window: no local Quillmar port is available" 60 || fail "no port error window"
kill -TERM "$pid"; wait "$pid"; rc=$?
reap_session "$pid"
kill "$holder"; wait "$holder" 2>/dev/null
[ "$rc" = 1 ] || fail "port error gave exit code $rc"
echo "ok: all ports taken shows the error window and exits 1"

# 2. 8765 taken: serves on 8766
hold_ports 8765 8765
run_launcher second
wait_line "$work/second.err" "page loaded" 90 || fail "second launch did not load"
grep -q "window open at http://127.0.0.1:8766/" "$work/second.err" || fail "expected port 8766"
kill -TERM "$pid"; wait "$pid"; rc=$?
reap_session "$pid"
kill "$holder"; wait "$holder" 2>/dev/null
[ "$rc" = 0 ] || fail "second close gave exit code $rc"
echo "ok: with 8765 taken it served on 8766"

# 1. normal start and close
run_launcher first
wait_line "$work/first.err" "page loaded http://127.0.0.1:" 90 || fail "the window did not load its page"
port=$(grep -o 'window open at http://127.0.0.1:[0-9]*' "$work/first.err" | grep -o '[0-9]*$')
read -r w h < <(grep -o 'size [0-9]*x[0-9]*' "$work/first.err" | grep -o '[0-9]*x[0-9]*' | tr x ' ')
[ -n "$w" ] && [ "$w" -le 1366 ] && [ "$h" -le 740 ] || fail "window of ${w}x${h} does not fit a 1366x768 screen"
# The window as the X server has it, frame or not.
geometry=$(xwininfo -display "$display" -name "Quillmar F&B" 2>/dev/null)
xw=$(echo "$geometry" | awk '/Width:/ {print $2}'); xh=$(echo "$geometry" | awk '/Height:/ {print $2}')
[ -n "$xw" ] && [ "$xw" -le 1366 ] && [ "$xh" -le 768 ] || fail "the X window is ${xw}x${xh}"
curl -sf -o /dev/null "http://127.0.0.1:$port/openapi.json" || fail "server not in desktop mode or not serving"
[ -f "$work/first/quillmar.db" ] || fail "no shop database in the data directory"
import -display "$display" -window root "$work/shot.png" 2>/dev/null || true
kill -TERM "$pid"; wait "$pid"; rc=$?
reap_session "$pid"
[ "$rc" = 0 ] || fail "closing the window gave exit code $rc"
curl -s "http://127.0.0.1:$port/" >/dev/null && fail "server still answers after the window closed"
[ "$(cat "$work/first/webview/window-size" 2>/dev/null)" = "$w $h" ] || fail "size not remembered: $(cat "$work/first/webview/window-size" 2>/dev/null)"
echo "ok: window opened on port $port at ${w}x${h}, page loaded, closed with 0, size remembered"

# 4. the next run opens at the remembered size
echo "1000 660" > "$work/first/webview/window-size"
mkdir -p "$work/fourth" && cp -r "$work/first/." "$work/fourth/"
run_launcher fourth
wait_line "$work/fourth.err" "page loaded http://127.0.0.1:" 90 || fail "the fourth window did not load its page"
grep -q "size 1000x660" "$work/fourth.err" || fail "the remembered size was not used: $(grep -o 'size [0-9x]*' "$work/fourth.err")"
kill -TERM "$pid"; wait "$pid"; rc=$?
reap_session "$pid"
[ "$rc" = 0 ] || fail "fourth close gave exit code $rc"
echo "ok: the next run opened at the remembered 1000x660"

