#!/bin/sh
# Installs the dependencies, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# The build and the tests run the system's interpreter, whose modules the
# packages above install: a version manager's shim earlier in PATH would start
# another one, through shell scripts that cost a good part of a second of
# processor time at every start (a run starts it hundreds of times).
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$BUILD_DIR/system-python"
  ln -sf /usr/bin/python3 "$BUILD_DIR/system-python/python3"
  PATH="$(cd "$BUILD_DIR/system-python" && pwd):$PATH"
  export PATH
fi
# The same build as scripts/run.sh's: the project's one configuration
# (cmake/Layers.cmake, cmake/Pch.cmake).
scripts/build.sh
cd "$BUILD_DIR"
# The factor on every limit of the tests as the build took it (ZZ_TIME_SCALE,
# cmake/Tests.cmake): the tests scale their waits by it, the default timeout too.
scale=$(sed -n 's/^ZZ_TIME_SCALE:STRING=//p' CMakeCache.txt)
ZZ_TIME_SCALE=${scale:-1}
export ZZ_TIME_SCALE
timeout=$(awk -v s="$ZZ_TIME_SCALE" 'BEGIN { t = 600 * s; print (t == int(t)) ? t : int(t) + 1 }')
# The media framework's plugin registry, made once for every test and every
# client they start (each has a cache folder of its own, where it would scan
# all the plugins again).
GST_REGISTRY=${GST_REGISTRY:-$(pwd)/gstreamer-registry.bin}
export GST_REGISTRY
gst-inspect-1.0 >/dev/null 2>&1 || true
# The checks of the windowed application (a web engine, servers and peers
# each) take one of the machine's "app" slots: one per core (APP_SLOTS sets
# another number), however many tests run at once.
slots=${APP_SLOTS:-$(nproc)}
printf '{"version": {"major": 1, "minor": 0}, "local": [{"app": [{"id": "0", "slots": %d}]}]}\n' "$slots" \
  >resources.json
# Most tests wait on their servers, peers and timers rather than compute:
# four at a time per core keep the cores busy (TEST_JOBS sets another number).
ctest --output-on-failure -j "${TEST_JOBS:-$(($(nproc) * 4))}" --timeout "$timeout" --resource-spec-file resources.json
