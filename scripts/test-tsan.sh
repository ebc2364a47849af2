#!/bin/sh
# Builds the voip library's thread, object and call suites with
# ThreadSanitizer into build-tsan/ (or $BUILD_DIR) and runs them: their
# objects meet on the library's worker threads, where a race or a lock-order
# inversion shows only under this sanitizer. The engine suite's capture tests
# run too: the capture module's and the camera monitor's callbacks run on
# GStreamer's streaming and device-provider threads, the sound-server
# provider's among them. Extra arguments go to each run (a --gtest_filter,
# say). Then the suites' report hook checks itself on races planted on
# purpose. Dependencies as for scripts/test.sh.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-tsan}
JOBS=${JOBS:-$(nproc)}
suites="base core signalling"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DZZ_BUILD_BENCH=OFF
fi
targets="voip_engine_tests tsan_planted_races"
for suite in $suites; do targets="$targets voip_${suite}_tests"; done
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" --target $targets
# A report fails its suite at once, with both stacks of a lock-order inversion;
# reports inside system libraries are set aside in scripts/tsan.supp, and the
# races GLib and GStreamer's core make among themselves by the suites' report
# hook (tests/support/TsanReportFilter.cpp).
ROOT=$(pwd)
# GLib's slice allocator hands blocks between threads through magazines of its
# own, out of the sanitizer's sight: a GStreamer message made in one of them
# looked as if the bus handler that read it raced the thread that made the
# slab. Plain malloc, which the sanitizer follows, takes its place.
export G_SLICE=always-malloc
# A longer history than the default keeps both stacks of a race between
# accesses far apart (a block made early, freed much later on another thread).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 history_size=7 suppressions=$ROOT/scripts/tsan.supp}
failed=
run() {
  name=$1
  shift
  echo "== $name"
  "$@" --gtest_brief=1 || failed="$failed $name"
}
for suite in $suites; do
  run "voip_${suite}_tests" "$BUILD_DIR/tests/voip/$suite/voip_${suite}_tests" "$@"
done
run "voip_engine_tests (capture)" "$BUILD_DIR/tests/voip/engine/voip_engine_tests" \
  --gtest_filter='GstCapture.*:GstCaptureWithSoundServer.*' "$@"
# The report hook on races planted on purpose, one run each: were it no
# longer linked or called, GLib's race among itself would fail its run; were
# it to set aside too much, a race of the project's would pass.
planted() {
  race=$1
  expected=$2
  log="$BUILD_DIR/planted-$race.log"
  if "$BUILD_DIR/tests/tsan_planted_races" "$race" 2>"$log"; then
    got="set aside"
  elif grep -q "WARNING: ThreadSanitizer: data race" "$log"; then
    got=reported
  else
    got="failed without a report"
  fi
  echo "$race: $got"
  [ "$got" = "$expected" ] || failed="$failed planted:$race"
}
echo "== the report hook on planted races"
planted project-counter reported
planted project-free reported
planted glib-frees-project-write reported
planted glib-internal "set aside"
if [ -n "$failed" ]; then
  echo "ThreadSanitizer: failed:$failed"
  exit 1
fi
echo "ThreadSanitizer: every suite passed"
