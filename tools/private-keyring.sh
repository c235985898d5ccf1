# A private Secret Service for ./dev demo, to be sourced: a D-Bus session bus with a configuration
# of its own (nothing is started by activation) and gnome-keyring-daemon with a fresh keyring in a
# throw-away HOME, unlocked with a fixed password. The user's own bus, keyring and files are never
# touched. Works as root, without a terminal and without X.
#
#   private_keyring_start DIR   DIR becomes HOME; exports HOME, the XDG folders and
#                               DBUS_SESSION_BUS_ADDRESS; returns 1 (and says why) when a daemon fails
#   private_bus_start DIR       the same without the keyring: a desktop with no Secret Service
#   private_keyring_stop        stops what either started; safe to call twice or after a failed start

PRIVATE_KEYRING_BUS_PID=
PRIVATE_KEYRING_DAEMON_PID=

# Polls "$@" every 50 ms for up to ten seconds.
_private_keyring_wait() {
  local i
  for i in $(seq 200); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

_private_keyring_bus_call() {
  dbus-send --session --print-reply=literal --reply-timeout=2000 "$@" 2>/dev/null
}

# The keyring is ready once it owns its name and offers an unlocked default collection.
_private_keyring_ready() {
  _private_keyring_bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true || return 1
  local alias
  alias=$(_private_keyring_bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default) || return 1
  [ -n "$alias" ] && [ "$(echo "$alias" | tr -d ' ')" != "/" ]
}

private_bus_start() {
  local dir=$1
  export HOME=$dir
  export XDG_DATA_HOME=$dir/.local/share XDG_CONFIG_HOME=$dir/.config XDG_CACHE_HOME=$dir/.cache
  export XDG_RUNTIME_DIR=$dir/runtime
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=1 >"$dir/bus.address" 2>"$dir/bus.log" &
  PRIVATE_KEYRING_BUS_PID=$!
  if ! _private_keyring_wait grep -q . "$dir/bus.address"; then
    echo "private keyring: dbus-daemon did not start:" >&2
    cat "$dir/bus.log" >&2
    return 1
  fi
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}

private_keyring_start() {
  local dir=$1
  private_bus_start "$dir" || return 1
  printf '%s' kesra-demo-keyring |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
  PRIVATE_KEYRING_DAEMON_PID=$!
  if ! _private_keyring_wait _private_keyring_ready; then
    echo "private keyring: gnome-keyring-daemon offered no unlocked keyring within ten seconds:" >&2
    cat "$dir/keyring.log" >&2
    return 1
  fi
}

private_keyring_stop() {
  local pid
  for pid in "$PRIVATE_KEYRING_DAEMON_PID" "$PRIVATE_KEYRING_BUS_PID"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  PRIVATE_KEYRING_DAEMON_PID=
  PRIVATE_KEYRING_BUS_PID=
}
