#!/bin/sh
# Installs the dependencies, builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A clean build: precompiled headers and one unity batch per target pay there
# (cmake/Pch.cmake, cmake/Layers.cmake).
scripts/build.sh -DZZ_PCH=ON -DZZ_UNITY_BATCH=0
cd "${BUILD_DIR:-build}"
# Most tests wait on their servers, peers and timers rather than compute:
# four at a time per core keep the cores busy (TEST_JOBS sets another number).
ctest --output-on-failure -j "${TEST_JOBS:-$(($(nproc) * 4))}" --timeout 600
