# The window as a user starts it from the menu, in the clean root, to be sourced by the user's
# shell there (under set -e too): a private X server, the installed program, its window waited for.
#
#   window_opens NAME   starts Kesra-ZIP, waits up to 60 s for its visible window, checks its
#                       name, ends it with SIGTERM; says why and returns 1 when any step fails

# Runs "$@" every tenth of a second until it succeeds or SECS seconds have passed, then once more.
_window_until() {
  local end=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$end" ]; do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

window_opens() {
  local name=$1 display=:73 xpid app window title status=0
  Xvfb "$display" -nolisten tcp -screen 0 1280x800x24 >"$HOME/xvfb-$name.log" 2>&1 &
  xpid=$!
  if ! _window_until 10 test -e /tmp/.X11-unix/X73; then
    echo "$name: Xvfb did not start: $(cat "$HOME/xvfb-$name.log")" >&2
    kill "$xpid" 2>/dev/null
    return 1
  fi
  DISPLAY=$display Kesra-ZIP >"$HOME/window-$name.log" 2>&1 &
  app=$!
  _found() {
    window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1)
    [ -n "$window" ] || ! kill -0 "$app" 2>/dev/null
  }
  _window_until 60 _found || true
  if [ -z "$window" ]; then
    kill -0 "$app" 2>/dev/null && echo "$name: no window within 60 s" >&2 || echo "$name: the program ended without a window" >&2
    sed 's/^/  /' "$HOME/window-$name.log" >&2
    status=1
  else
    title=$(DISPLAY=$display xdotool getwindowname "$window")
    [ "$title" = "Kesra-ZIP" ] || { echo "$name: the window is called \"$title\"" >&2; status=1; }
  fi
  kill -TERM "$app" 2>/dev/null
  _gone() { ! kill -0 "$app" 2>/dev/null; }
  _window_until 30 _gone || { echo "$name: the program did not end on SIGTERM" >&2; kill -KILL "$app"; status=1; }
  wait "$app" 2>/dev/null || true
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  return $status
}
