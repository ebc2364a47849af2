#!/bin/sh
# Runs a test program under the user-mode emulator as one processor model and
# tells it the dispatch level that model must get. Usage:
#   run_under_qemu.sh <cpu model> <expected level> <program> [arguments]
# Exits 77 (skipped) when the emulator is not installed.
set -eu
cpu=$1
level=$2
shift 2
if ! command -v qemu-x86_64 >/dev/null 2>&1; then
  echo "qemu-x86_64 is not installed (Debian package qemu-user)"
  exit 77
fi
H264_EXPECT_LEVEL=$level H264_PRIM_TEST_QUICK=1 exec qemu-x86_64 -cpu "$cpu" "$@"
