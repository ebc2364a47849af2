#!/bin/sh
# A slow two-core machine among busy neighbours, as the test command meets it
# on a small machine: RUNS (default 3) fresh clones of a branch (default main)
# through scripts/two-core-run.sh, each on two cores of its own (0,1 then 2,3
# ...), slowed to SHARE % of them (default 33), started STAGGER minutes apart
# (default 4) so that one run's tests meet the others' builds, while a writer
# keeps the disk's queue busy with synced writes. Each run's output goes to
# slow-run-N.log (its summary to slow-run-N.summary) in the current folder.
# Needs root (the cgroups) and the dependencies installed.
# Usage: scripts/slow-runs.sh [BRANCH]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
branch=${1:-main}
runs=${RUNS:-3}
stagger=${STAGGER:-4}
out=$(pwd)
scratch=$(mktemp -d /tmp/slow-runs.XXXXXX)
writer=
cleanup() {
  [ -z "$writer" ] || kill "$writer" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# The disk's queue: 64 MB written and synced, again and again.
( while :; do dd if=/dev/zero of="$scratch/fill" bs=1M count=64 conv=fsync status=none; rm -f "$scratch/fill"; done ) &
writer=$!
pids=
i=0
while [ "$i" -lt "$runs" ]; do
  [ "$i" -eq 0 ] || sleep $((stagger * 60))
  cores="$((2 * i)),$((2 * i + 1))"
  ( CORES=$cores SHARE=${SHARE:-33} LOG="$out/slow-run-$i.log" "$here/two-core-run.sh" "$branch" \
      >"$out/slow-run-$i.summary" 2>&1 ) &
  pids="$pids $!"
  i=$((i + 1))
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
for f in "$out"/slow-run-*.summary; do echo "== $f"; cat "$f"; done
exit $status
