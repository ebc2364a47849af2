#!/bin/sh
# The processor time of a clean build, the figure behind CI's time budget:
# configures a fresh folder (default build-cputime) whose every compile and
# link runs uncached under /usr/bin/time, builds it with JOBS jobs (default 3)
# and prints the sums, the wall time they mean on CI's 2 cores (sum / 2; moc
# and the other generators are not counted), the folders that cost most and
# the slowest steps. Extra arguments go to CMake.
#   scripts/cpu-time.sh --report DIR   prints the figures of a finished build
#   again (TOP=N rows per table, default 12).
# As the build's launcher it is called with --launch and the command.
set -eu
if [ "${1:-}" = "--launch" ]; then
  shift
  out=- prev=
  for arg in "$@"; do
    [ "$prev" = "-o" ] && out=$arg
    prev=$arg
  done
  # Later builds in the folder (ctest's header check, an edit) are not timed.
  CCACHE_DISABLE=1 exec /usr/bin/time -a -o "${ZZ_CPU_LOG:-/dev/null}" -f "%U %S $out" "$@"
fi

# The sums, then the costliest folders (of the build tree, which mirrors the
# sources) and steps. Compiles are objects and precompiled headers.
report() {
  # time(1) prints a "Command exited" line before a failing step's figures.
  grep -v '^Command' "$1" | awk -v wall="$2" -v top="${TOP:-12}" '
    { t = $1 + $2; sum += t; n++
      if ($3 ~ /\.(o|gch)$/) { objects += t; no++ } else { links += t; nl++ }
      folder = $3; sub(/\/?CMakeFiles\/.*$/, "", folder); if (folder == "") folder = "."
      byfolder[folder] += t; step[n] = t; name[n] = $3 }
    END {
      printf "steps %d: compiles %d (%.0f s), links %d (%.0f s)\n", n, no, objects, nl, links
      printf "processor time %.0f s (%.1f min); on 2 cores about %.1f min\n", sum, sum / 60, sum / 120
      if (wall != "") printf "this build took %d s of wall time\n", wall
      print "costliest folders:"
      for (k = 0; k < top; k++) {
        best = ""; for (f in byfolder) if (best == "" || byfolder[f] > byfolder[best]) best = f
        if (best == "") break
        printf "  %7.1f s %5.1f %%  %s\n", byfolder[best], 100 * byfolder[best] / sum, best; delete byfolder[best]
      }
      print "slowest steps:"
      for (k = 0; k < top && k < n; k++) {
        b = 0; for (i = 1; i <= n; i++) if (!(i in used) && (b == 0 || step[i] > step[b])) b = i
        used[b] = 1; printf "  %7.1f s  %s\n", step[b], name[b]
      }
    }'
}

cd "$(dirname "$0")/.."
ROOT=$(pwd)
if [ "${1:-}" = "--report" ]; then
  report "${2:?the build folder}/cpu-time.log" ""
  exit 0
fi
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
report "$ZZ_CPU_LOG" $((end - start))
