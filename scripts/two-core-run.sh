#!/bin/sh
# CI's time on a two-core machine: clones a branch (default main) of this
# repository into a fresh folder, runs .ci/run there pinned to two cores
# (CORES, default 0,1) with the compiler cache off, and prints the minutes of
# the build and of the tests and the machine's load around them. The
# dependencies should be installed already (.ci/run checks them first).
# The folder is removed afterwards unless KEEP=1; the whole output stays in
# LOG (default two-core-run.log in the current folder). SHARE=N (percent)
# slows the run to N % of its cores through a CPU cgroup of its own, as a
# slower machine would be (needs root and a cgroup file system).
# Usage: scripts/two-core-run.sh [BRANCH]
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
branch=${1:-main}
cores=${CORES:-0,1}
log=$(realpath -m "${LOG:-two-core-run.log}")
dir=$(mktemp -d /tmp/two-core-run.XXXXXX)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT
git clone -q --branch "$branch" "$repo" "$dir/src"
echo "$(git -C "$dir/src" log --oneline -1) on cores $cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# CI's checkout sits beside the shared sample streams; this clone does not,
# so point the tests that need them there.
samples=$(realpath -m "$repo/../shared/h264-samples")
if [ -d "$samples" ] && [ -z "${H264_SAMPLES_DIR:-}" ]; then export H264_SAMPLES_DIR="$samples"; fi
cd "$dir/src"
# A cgroup of this run's own holding the shell (and so all it starts) to
# SHARE % of its cores: cgroup v2's cpu.max, else v1's cpu controller.
if [ -n "${SHARE:-}" ]; then
  ncores=$(echo "$cores" | tr ',' '\n' | awk -F- '{ n += NF == 2 ? $2 - $1 + 1 : 1 } END { print n }')
  quota=$((SHARE * ncores * 1000))
  group=zz-two-core-$$
  if grep -qw cpu /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
    mkdir "/sys/fs/cgroup/$group"
    echo "$quota 100000" >"/sys/fs/cgroup/$group/cpu.max"
    echo $$ >"/sys/fs/cgroup/$group/cgroup.procs"
    group=/sys/fs/cgroup/$group
  else
    mkdir "/sys/fs/cgroup/cpu/$group"
    echo 100000 >"/sys/fs/cgroup/cpu/$group/cpu.cfs_period_us"
    echo "$quota" >"/sys/fs/cgroup/cpu/$group/cpu.cfs_quota_us"
    echo $$ >"/sys/fs/cgroup/cpu/$group/cgroup.procs"
    group=/sys/fs/cgroup/cpu/$group
  fi
  # The group goes with the run (a group can be removed once it is empty).
  trap 'echo $$ >"$(dirname "$group")/cgroup.procs"; rmdir "$group" 2>/dev/null; [ "${KEEP:-0}" = 1 ] || rm -rf "$dir"' EXIT
  echo "slowed to $SHARE % of $ncores cores ($group)"
fi
# Each line with the seconds since the start; ctest's first line ends the build.
start=$(date +%s)
status=0
{ CCACHE_DISABLE=1 taskset -c "$cores" .ci/run 2>&1 || echo "zz-exit $?"; } |
  while IFS= read -r line; do printf '%s %s\n' $(($(date +%s) - start)) "$line"; done >"$log"
end=$(date +%s)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
tests=$(awk '$2 == "Test" && $3 == "project" { print $1; exit }' "$log")
if grep -q ' zz-exit ' "$log"; then
  status=1
  grep -E 'tests passed|\(Failed\)|\(Timeout\)|\*\*\*|zz-exit' "$log" | tail -30
fi
if [ -n "$tests" ]; then
  awk -v t="$tests" -v e=$((end - start)) \
    'BEGIN { printf "build %.1f min, tests %.1f min, total %.1f min\n", t / 60, (e - t) / 60, e / 60 }'
else
  echo "no tests ran: see $log"
  status=1
fi
grep -E 'tests passed' "$log" | tail -1
exit $status
