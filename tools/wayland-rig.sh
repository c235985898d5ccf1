#!/usr/bin/env bash
# Starts the build tree's Kesra-ZIP on Wayland, on a sway nested in a private Xvfb, and checks that
# its window's app id is the launcher entry's name (docks and taskbars look for "<app id>.desktop").
# CTest runs it; by hand, after a build, as root or as a user. It needs sway, Xvfb, gnome-keyring
# and jq. Nothing of the caller's session is touched: the display, the compositor, the D-Bus bus,
# the keyring, HOME and the data folder are all the rig's own, in a throw-away folder.
#
#   tools/wayland-rig.sh [PROGRAM] [--keep]      (PROGRAM: build/app/Kesra-ZIP unless given)
#
# --keep leaves the compositor and the program running and prints how to reach them, for trying
# the window by hand (wl-paste, swaymsg); Ctrl-C ends them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$here/../build/app/Kesra-ZIP
keep=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    *) program=$arg ;;
  esac
done
entry=$here/../app/packaging/com.kesrazip.app.desktop
for tool in sway swaymsg Xvfb gnome-keyring-daemon dbus-daemon jq setpriv; do
  command -v "$tool" >/dev/null || { echo "wayland rig: $tool is missing" >&2; exit 2; }
done
[ -x "$program" ] || { echo "wayland rig: no program at $program (build first)" >&2; exit 2; }

rig=$(mktemp -d /tmp/kesra-wayland-XXXXXX)
chmod 755 "$rig"
pids=()
# shellcheck source=tools/private-keyring.sh
. "$here/private-keyring.sh"
finish() {
  local i pid
  # The last started goes first: the program before its compositor and display.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  private_keyring_stop
  rm -rf "$rig"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Polls "$@" every 100 ms until it succeeds or SECONDS pass.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# sway refuses to run as root: the compositor runs as nobody, or as the caller when not root.
as_compositor=()
if [ "$(id -u)" = 0 ]; then
  as_compositor=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  comp_owner=65534:65534
else
  comp_owner=$(id -u):$(id -g)
fi
mkdir -p "$rig/sway-run" "$rig/sway-home"
chmod 700 "$rig/sway-run"
printf 'output * bg #203040 solid_color\n' >"$rig/sway.conf"
chown -R "$comp_owner" "$rig/sway-run" "$rig/sway-home"
chmod 644 "$rig/sway.conf"

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$rig/display" >"$rig/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q . "$rig/display" || { echo "wayland rig: Xvfb did not start" >&2; cat "$rig/xvfb.log" >&2; exit 1; }
display=:$(head -n 1 "$rig/display")

env -i PATH="$PATH" HOME="$rig/sway-home" XDG_RUNTIME_DIR="$rig/sway-run" DISPLAY="$display" \
  WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_compositor[@]}" sway -c "$rig/sway.conf" >"$rig/sway.log" 2>&1 &
pids+=($!)
sway_ready() { compgen -G "$rig/sway-run/sway-ipc.*.sock" >/dev/null && [ -S "$rig/sway-run/wayland-1" ]; }
wait_for 20 sway_ready || { echo "wayland rig: sway did not start" >&2; cat "$rig/sway.log" >&2; exit 1; }
swaysock=$(compgen -G "$rig/sway-run/sway-ipc.*.sock")
wayland=$rig/sway-run/wayland-1

private_keyring_start "$rig/home"
mkdir -p "$rig/data"
# A data folder other than the per-user one: the instance takes an id of its own, its windows
# still name the one launcher. No DISPLAY: the program must not fall back to X11.
env -u DISPLAY GDK_BACKEND=wayland WAYLAND_DISPLAY="$wayland" KESRAZIP_DATA_DIR="$rig/data" \
  "$program" >"$rig/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

window_of_program() {
  swaymsg -s "$swaysock" -t get_tree -r |
    jq -c --argjson pid "$program_pid" '.. | objects | select(.pid? == $pid and .app_id? != null)' | head -n 1
}
window=
has_window() {
  kill -0 "$program_pid" 2>/dev/null || return 2
  window=$(window_of_program)
  [ -n "$window" ]
}
if ! wait_for 90 has_window; then
  echo "wayland rig: no window of the program within 90 s" >&2
  cat "$rig/program.log" >&2
  exit 1
fi

wanted=$(basename "$entry" .desktop)
app_id=$(jq -r .app_id <<<"$window")
echo "window: $(jq -r '.name' <<<"$window") app_id=$app_id"
status=0
if [ "$app_id" = "$wanted" ]; then
  echo "ok: the app id is the launcher entry's name ($wanted.desktop)"
else
  echo "FAIL: the app id is \"$app_id\", the launcher entry is $wanted.desktop" >&2
  status=1
fi

if [ "$keep" = 1 ]; then
  echo "left running; in another shell:"
  echo "  WAYLAND_DISPLAY=$wayland wl-paste"
  echo "  swaymsg -s $swaysock -t get_tree"
  echo "Ctrl-C ends them."
  wait "$program_pid" || true
fi
exit "$status"
