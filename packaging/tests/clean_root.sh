#!/bin/bash
# The package on a clean system, as a new user gets it: a minimal root of this machine's release,
# made once with mmdebstrap from the machine's own apt sources and kept (ROOT/.made), holding only
# what the package depends on and recommends (gnome-keyring) and the tools the checks run
# (desktop-file-validate, a session bus, an X server and tools to find a window). Each run installs
# the package there with apt, runs the command-line program's main job as a normal user with a
# private keyring and once without one, opens the window under Xvfb with a keyring and without
# one, checks the licence documents and validates the desktop entries as installed, lets the user
# write the file-manager menus, removes the package and checks what is left: nothing of the
# package, and in the user's home the data folder and menus that say the program is gone.
#
#   clean_root.sh make ROOT PACKAGE    makes ROOT unless it is made already
#   clean_root.sh run ROOT PACKAGE     installs, uses and removes the package in ROOT
#
# Needs root (chroot); exits 77 (skipped) without it.
set -euo pipefail
mode=$1 root=$2 package=$3
user=tester

if [ "$(id -u)" -ne 0 ]; then
  echo "clean root: chroot needs root; skipped" >&2
  exit 77
fi

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
as_user() { chroot --userspec="$user:$user" "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="/home/$user" "$@"; }
fail() {
  echo "clean root: $*" >&2
  exit 1
}

make_root() {
  command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (./dev setup installs it)"
  local suite sources=() depends started include
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && sources+=("$f")
  done
  [ ${#sources[@]} -gt 0 ] || fail "this machine has no apt sources"
  # The package's dependencies by name (the first of alternatives), and what the checks need.
  depends=$(dpkg-deb --field "$package" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/[[:space:]]//g')
  include="$depends,gnome-keyring,dbus-daemon,dbus-bin,desktop-file-utils,xvfb,xauth,xdotool,x11-utils"
  # A root made for another list is made again.
  [ "$(cat "$root/.made" 2>/dev/null)" = "$include" ] && return 0
  rm -rf "$root"
  mkdir -p "$(dirname "$root")"
  started=$(date +%s)
  mmdebstrap --quiet --variant=apt --include="$include" \
    "$suite" "$root" "${sources[@]}"
  in_root useradd --create-home --shell /bin/bash "$user"
  echo "made in $(($(date +%s) - started)) s: $(in_root dpkg-query --show --showformat='.\n' | wc -l) packages, $(du -sh "$root" | cut -f1)"
  echo "$include" >"$root/.made"
}

run_root() {
  [ -e "$root/.made" ] || fail "$root is not made"
  # In mounts of its own, so that nothing stays mounted whatever ends the run: the programs need
  # /proc (their own path) and /dev as on any system.
  if [ -z "${KESRA_CLEAN_ROOT_MOUNTS:-}" ]; then
    exec unshare --mount --pid --fork --mount-proc="$root/proc" \
      env KESRA_CLEAN_ROOT_MOUNTS=1 bash "$0" run "$root" "$package"
  fi
  mount --rbind /dev "$root/dev"
  local started home=/home/$user
  started=$(date +%s)
  # A new user's home, and the package as apt installs it (no recommends: the keyring is there
  # already, as on a desktop that has one).
  rm -rf "${root:?}$home" "$root/tmp/kesra-"*
  in_root mkdir -p "$home"
  in_root chown "$user:$user" "$home"
  cp "$package" "$root/tmp/kesra-zip.deb"
  cp "$(dirname "$0")/../../tools/private-keyring.sh" "$root/tmp/kesra-keyring.sh"
  cp "$(dirname "$0")/clean_root_window.sh" "$root/tmp/kesra-window.sh"
  in_root apt-get install --yes --quiet=2 --no-install-recommends /tmp/kesra-zip.deb >"$root/tmp/kesra-apt.log" 2>&1 ||
    fail "apt could not install the package: $(cat "$root/tmp/kesra-apt.log")"
  in_root dpkg-query --listfiles kesra-zip >"$root/tmp/kesra-files"
  echo "installed in $(($(date +%s) - started)) s"

  # The documents both licence buttons open, where the installed program looks for them.
  grep -q "Kesra-ZIP end-user licence agreement" "$root/usr/share/kesra-zip/licenses/EULA.txt" ||
    fail "no licence agreement in /usr/share/kesra-zip/licenses"
  grep -q "<h3>libwebkit2gtk-4.1-0</h3>" "$root/usr/share/kesra-zip/licenses/THIRD-PARTY-NOTICES.html" ||
    fail "no notices in /usr/share/kesra-zip/licenses"
  # The release's own validator, on the entries as installed.
  in_root desktop-file-validate /usr/share/applications/com.kesrazip.app.desktop \
    /usr/share/applications/kesra-zip-open.desktop || fail "desktop-file-validate refused an entry"

  # The main job, as the user, against a private keyring: compress with a generated password,
  # extract again with the ledger's, the status.
  as_user bash -euo pipefail -c '
    . /tmp/kesra-keyring.sh
    trap private_keyring_stop EXIT
    private_keyring_start "$HOME" >/dev/null
    cd "$HOME"
    mkdir -p photos/trip
    echo "a small note" >photos/note.txt
    head -c 4096 /dev/urandom >photos/trip/picture.bin
    made=$(kesra-zip-cli compress -i photos --out-dir . 2>/dev/null)
    zip=$(echo "$made" | sed -n "s/^created \(.*\) ([0-9]* entries)$/\1/p")
    [ -s "$zip" ] || { echo "compress made no archive: $made" >&2; exit 1; }
    kesra-zip-cli extract -i "$zip" -o restored >/dev/null 2>&1
    diff -r photos restored/photos
    kesra-zip-cli status >/dev/null 2>&1
    # The menus the user turns on, and a removal that stays removed until turned on again.
    Kesra-ZIP --register-linux-menu
    Kesra-ZIP --remove-shell-integration
    [ ! -e "$HOME/.local/share/nautilus/scripts/Kesra-ZIP" ] || { echo "the removal left the scripts" >&2; exit 1; }
    Kesra-ZIP --register-linux-menu
    . /tmp/kesra-window.sh
    window_opens keyring
  ' || fail "the main job failed as a normal user"
  # Without any Secret Service the command-line program says so (status 32) and writes nothing.
  local status=0
  as_user env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent kesra-zip-cli status >/dev/null 2>&1 || status=$?
  [ "$status" -eq 32 ] || fail "without a keyring kesra-zip-cli status ended with $status, not 32"
  # And the window opens all the same (on the screen that says what is missing), on a session bus
  # that offers no Secret Service and starts none, in a home of its own that stays empty of a ledger.
  as_user bash -euo pipefail -c '
    . /tmp/kesra-keyring.sh
    trap private_keyring_stop EXIT
    private_bus_start /tmp/kesra-no-keyring >/dev/null
    . /tmp/kesra-window.sh
    window_opens no-keyring
    [ ! -e "$HOME/.local/share/KesraZip/kesra.db" ] || { echo "a ledger was made without a keyring" >&2; exit 1; }
  ' || fail "the window did not open without a keyring"

  in_root apt-get remove --yes --quiet=2 kesra-zip >"$root/tmp/kesra-apt.log" 2>&1 ||
    fail "apt could not remove the package: $(cat "$root/tmp/kesra-apt.log")"
  local left=()
  while read -r path; do
    [ -f "$root$path" ] || [ -L "$root$path" ] && left+=("$path")
  done <"$root/tmp/kesra-files"
  [ ${#left[@]} -eq 0 ] || fail "the removal left ${left[*]}"
  # What stays is the user's: the data folder and the menus, which now say the program is gone.
  local script
  script=$(find "$root$home/.local/share/nautilus/scripts/Kesra-ZIP" -type f | head -n 1)
  [ -n "$script" ] || fail "the user's Nautilus scripts are gone"
  status=0
  local said
  said=$(as_user /bin/sh "${script#"$root"}" "$home/photos/note.txt" 2>&1) || status=$?
  [ "$status" -eq 127 ] && [[ "$said" == "Kesra-ZIP is no longer installed: /usr/bin/Kesra-ZIP was not found."* ]] ||
    fail "a Nautilus script of the removed program said: $said (status $status)"
  echo "left in the user's home after the removal:"
  (cd "$root$home" && find .local .config -type f 2>/dev/null | grep -v '^\.local/share/KesraZip/' | sort | sed 's/^/  /')
  (cd "$root$home" && find .local/share/KesraZip -maxdepth 1 2>/dev/null | sort | sed 's/^/  /')
  echo "installed, used and removed in $(($(date +%s) - started)) s"
}

case "$mode" in
  make) make_root ;;
  run) run_root ;;
  *) fail "usage: clean_root.sh make|run ROOT PACKAGE" ;;
esac
