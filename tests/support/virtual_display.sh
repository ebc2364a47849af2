#!/bin/sh
# Runs a command on a virtual X display of its own and exits with its status:
#   virtual_display.sh [--screen WxHxD] COMMAND [ARGUMENTS]
# (the screen's size from ZZ_VIRTUAL_SCREEN when --screen is not given).
# Xvfb takes the first free display number itself and names it once it
# accepts clients (-displayfd), so runs in parallel never race for a number
# and the command never starts before the server answers.
set -eu
screen=${ZZ_VIRTUAL_SCREEN:-1280x800x24}
if [ "${1:-}" = "--screen" ]; then
  screen=$2
  shift 2
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed (Debian package xvfb)"
  exit 77
fi
dir=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$server" ] || wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/display"
# No autorepeat worth the name: on a loaded machine a typed key's release can
# come late, and a repeat would then type the letter again.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -ardelay 10000 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
read -r number <"$dir/display" || true
if [ -z "${number:-}" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=:$number "$@" || status=$?
exit $status
