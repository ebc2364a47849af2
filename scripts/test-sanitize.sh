#!/bin/sh
# Builds everything with AddressSanitizer and UBSan into build-asan/ (or
# $BUILD_DIR) and runs every test there but the long decoder runs labelled
# "heavy" (ZZ_SANITIZE_LABELS_EXCLUDE= runs those too). Extra arguments go to
# ctest. Every header is compiled alone there too (layer_order with
# ZZ_HEADER_CHECK). Dependencies as for scripts/test.sh (scripts/install-deps.sh).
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
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp}
exclude=${ZZ_SANITIZE_LABELS_EXCLUDE-heavy}
if [ -n "$exclude" ]; then
  set -- -LE "$exclude" "$@"
fi
ctest --output-on-failure -j "$JOBS" --timeout 1200 "$@"
