#!/bin/sh
# Builds the voip library's thread, object and call suites with
# ThreadSanitizer into build-tsan/ (or $BUILD_DIR) and runs them: their
# objects meet on the library's worker threads, where a race or a lock-order
# inversion shows only under this sanitizer. Extra arguments go to each suite
# (a --gtest_filter, say). Dependencies as for scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
JOBS=${JOBS:-$(nproc)}
suites="base core signalling"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DZZ_BUILD_BENCH=OFF
fi
targets=
for suite in $suites; do targets="$targets voip_${suite}_tests"; done
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" --target $targets
# A report fails its suite at once, with both stacks of a lock-order inversion;
# reports inside system libraries are set aside in scripts/tsan.supp.
ROOT=$(pwd)
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp}
failed=
for suite in $suites; do
  echo "== voip_${suite}_tests"
  "$BUILD_DIR/tests/voip/$suite/voip_${suite}_tests" --gtest_brief=1 "$@" || failed="$failed voip_${suite}_tests"
done
if [ -n "$failed" ]; then
  echo "ThreadSanitizer: failed:$failed"
  exit 1
fi
echo "ThreadSanitizer: every suite passed"
