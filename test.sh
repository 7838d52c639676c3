#!/usr/bin/env bash
# Sets up, builds and runs every test. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup

cmake -S . -B build -G Ninja >/dev/null
cmake --build build

# The Windows backend and the portable core must keep compiling with MinGW-w64.
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build build-win

# The desktop tests get an X server of their own.
scripts/with-xvfb ctest --test-dir build --output-on-failure -j "$(nproc)"
