#!/bin/sh
# The processor time of a clean build, the figure behind CI's time budget:
# configures a fresh folder (default build-cputime) whose every compile and
# link runs uncached under /usr/bin/time, builds it with JOBS jobs (default 3)
# and prints the sums and the wall time they mean on CI's 2 cores (sum / 2;
# moc and the other generators are not counted). Extra arguments go to CMake.
# As the build's launcher it is called with --launch and the command.
set -eu
if [ "${1:-}" = "--launch" ]; then
  shift
  out=- prev=
  for arg in "$@"; do
    [ "$prev" = "-o" ] && out=$arg
    prev=$arg
  done
  CCACHE_DISABLE=1 exec /usr/bin/time -a -o "$ZZ_CPU_LOG" -f "%U %S $out" "$@"
fi

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-cputime}
if [ -e "$BUILD_DIR" ]; then
  echo "$BUILD_DIR exists: the figure needs a clean build" >&2
  exit 2
fi
launcher="$ROOT/scripts/cpu-time.sh;--launch"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" "$@"
ZZ_CPU_LOG="$ROOT/$BUILD_DIR/cpu-time.log"
export ZZ_CPU_LOG
: >"$ZZ_CPU_LOG"
start=$(date +%s)
cmake --build "$BUILD_DIR" -j "${JOBS:-3}"
end=$(date +%s)
# time(1) prints a "Command exited" line before a failing step's figures.
grep -v '^Command' "$ZZ_CPU_LOG" | awk -v wall=$((end - start)) '
  { t = $1 + $2; sum += t; n++; if ($3 ~ /\.o$/) { objects += t; no++ } else { links += t; nl++ } }
  END {
    printf "steps %d: compiles %d (%.0f s), links %d (%.0f s)\n", n, no, objects, nl, links
    printf "processor time %.0f s (%.1f min); on 2 cores about %.1f min\n", sum, sum / 60, sum / 120
    printf "this build took %d s of wall time\n", wall
  }'
