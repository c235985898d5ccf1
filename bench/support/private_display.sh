# A private Xvfb for the desktop benchmarks, to be sourced: makes $tmp, starts Xvfb on a display
# it picks itself, exports DISPLAY, and removes both on exit.
#   private_display_start PREFIX
private_display_start() {
  tmp=$(mktemp -d "/tmp/$1-XXXXXX")
  xvfb_pid=
  trap 'private_display_stop' EXIT
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  export DISPLAY=:$(cat "$tmp/display") NO_AT_BRIDGE=1 GDK_BACKEND=x11
}

private_display_stop() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
