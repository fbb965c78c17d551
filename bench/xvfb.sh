# A private X display for the bench scripts that run whole programs: sourced by them, then
# `start_xvfb` once their $work folder exists. It starts Xvfb (1920x1080, 24 bits, no TCP) on
# the first free display, waits for its number, sets xvfb_pid (for the script's cleanup to
# kill) and exports DISPLAY; it exits the script when no display comes within 10 s.
start_xvfb() {
  exec 9<> "$work/displayfd"
  Xvfb -displayfd 9 -screen 0 1920x1080x24 -br -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  local display=
  for _ in $(seq 100); do
    display=$(head -n1 "$work/displayfd" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
}
