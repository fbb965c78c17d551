# A private X display for the bench scripts that run whole programs: sourced by them, then
# `start_xvfb` once their $work folder exists (make_work below makes one). It starts Xvfb (1920x1080, 24 bits, no TCP) on
# a display of its own, as the tests' servers do (platform/tests/TestXServer.h): a number drawn
# from 20000-59000, far from those people pick by hand and never the one a server that just ended
# had, confirmed by the server (-displayfd; a number taken meanwhile ends that server and the next
# is tried). It sets xvfb_pid (for the script's cleanup to kill) and exports DISPLAY; it exits the
# script when no display comes within 10 s.
start_xvfb() {
  local display= number attempt
  for attempt in $(seq 20); do
    number=$(( 20000 + (RANDOM * 32768 + RANDOM) % 39001 ))
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] && continue
    : >"$work/displayfd"
    exec 9<> "$work/displayfd"
    Xvfb ":$number" -displayfd 9 -screen 0 1920x1080x24 -br -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    exec 9>&-
    for _ in $(seq 100); do
      display=$(head -n1 "$work/displayfd" 2>/dev/null || true)
      [ -n "$display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$display" ] && break
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
}

# make_work: $work, a folder removed at exit; the processes whose pid variables are named in
# $stop_at_exit, and the display, are stopped first.
make_work() {
  work=$(mktemp -d)
  xvfb_pid=
  trap stop_work EXIT
}
stop_work() {
  local name
  for name in ${stop_at_exit:-} xvfb_pid; do
    [ -n "${!name:-}" ] && kill "${!name}" 2>/dev/null || true
  done
  rm -rf "$work"
}
