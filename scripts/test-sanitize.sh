#!/bin/sh
# Builds everything with AddressSanitizer and UBSan into build-asan/ (or
# $BUILD_DIR) and runs every test there but the long decoder runs labelled
# "heavy" (ZZ_SANITIZE_LABELS_EXCLUDE= runs those too). Extra arguments go to
# ctest. Every header is compiled alone there too (layer_order with
# ZZ_HEADER_CHECK). Dependencies as for scripts/test.sh (scripts/install-deps.sh).
#
# Reports inside system libraries are set aside in scripts/lsan.supp, each with
# its reason, by the library's own leaking function: allocations are recorded
# with the slow unwinder (fast_unwind_on_malloc=0), since those libraries have
# no frame pointers and the fast one stops in their allocator, before the
# frames that tell the library's leak from one of the project's. The suites
# labelled "webview" run as a second pass with new_delete_type_mismatch=0: the
# web engine's library frees some of its own objects with a size other than
# the one they were made with. Any other report fails its test.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DZZ_SANITIZE=ON -DZZ_BUILD_BENCH=OFF -DZZ_HEADER_CHECK=ON
fi
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# No sound server but the private ones tests start, as on CI: GStreamer's
# PulseAudio provider, once connected, leaks in frames no line of
# scripts/lsan.supp can name without naming the camera monitor's handler.
export PULSE_SERVER=unix:/nonexistent/zz-sanitize-no-sound-server
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}
# Where the only OpenGL is Mesa's software renderer, its default driver runs
# code it compiles at run time; the slow unwinder below, recording a stack
# while a window is drawn, deadlocks in libgcc_s against that code and the
# windowed checks hang. softpipe compiles nothing. (Hardware drivers ignore it.)
export GALLIUM_DRIVER=${GALLIUM_DRIVER:-softpipe}
asan=fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
exclude=${ZZ_SANITIZE_LABELS_EXCLUDE-heavy}
failed=
ASAN_OPTIONS=$asan ctest --output-on-failure -j "$JOBS" --timeout 1200 -LE "webview${exclude:+|$exclude}" "$@" ||
  failed=1
if [ -n "$exclude" ]; then
  set -- -LE "$exclude" "$@"
fi
ASAN_OPTIONS=$asan:new_delete_type_mismatch=0 ctest --output-on-failure -j "$JOBS" --timeout 1200 \
  -L webview "$@" || failed=1
[ -z "$failed" ]
