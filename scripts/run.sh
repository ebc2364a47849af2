#!/bin/sh
# Installs the dependencies, builds the client and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${BUILD_DIR:-build}/app/zorq" "$@"
