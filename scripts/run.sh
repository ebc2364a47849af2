#!/bin/sh
# Installs the dependencies, builds the client and starts it: windowed on a
# desktop (DISPLAY or WAYLAND_DISPLAY set), else in the terminal. Where the
# service's redirect host does not resolve, as on a machine without internet
# access, it starts the local test server with
# a test account and signs in there; that run keeps its data and settings
# under build/demo, so the user's own folders stay untouched.
#   ZORQ_SERVER=real|local   force the service or the local test server
#   ZORQ_TEST_LOGIN, ZORQ_TEST_PASSWORD   the test account (demo@zorq.test, demo)
# Further arguments go to the client (build/app/zorq --help).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build=${BUILD_DIR:-build}

mode=${ZORQ_SERVER:-auto}
if [ "$mode" = auto ]; then
  if getent hosts vesk.zorq.zu >/dev/null 2>&1; then mode=real; else mode=local; fi
fi
if [ "$mode" = real ]; then
  exec "$build/app/zorq" "$@"
fi

demo="$build/demo"
# The client's folders go to it by a whole path, whichever BUILD_DIR names.
case $demo in /*) ;; *) demo="$PWD/$demo" ;; esac
login=${ZORQ_TEST_LOGIN:-demo@zorq.test}
password=${ZORQ_TEST_PASSWORD:-demo}
mkdir -p "$demo"
rm -f "$demo/server.in" "$demo/server.out"
mkfifo "$demo/server.in"
# The test server runs until its standard input closes: the client's end closes it.
python3 tests/servers/vesk_server.py --login "$login" --password "$password" \
  --session ack,clist:login --log "$demo/server.log" <"$demo/server.in" >"$demo/server.out" &
server=$!
exec 3>"$demo/server.in"
trap 'exec 3>&-; wait "$server" 2>/dev/null || true; rm -f "$demo/server.in"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
tries=0
until [ -s "$demo/server.out" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "run.sh: the test server did not start (see $demo/server.log)" >&2
    exit 1
  fi
  sleep 0.1
done
ports=$(python3 -c 'import json, sys; print("%d,%d" % tuple(json.load(open(sys.argv[1]))["redirect_ports"]))' \
  "$demo/server.out")
echo "run.sh: test server on 127.0.0.1:$ports, signing in as $login; Ctrl+C stops the client" >&2
status=0
XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache" \
  ZORQ_PASSWORD="$password" "$build/app/zorq" --redirect "127.0.0.1:$ports" --sign-in "$login" "$@" || status=$?
exit "$status"
