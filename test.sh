#!/usr/bin/env bash
# Sets up, builds and runs every test. Ends with ctest's summary; every stage reports its time.
set -euo pipefail
cd "$(dirname "$0")"

# Each stage says how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "test.sh: $name: $((SECONDS - start)) s" >&2
}

stage "setup" scripts/setup windows

stage "configure" cmake -S . -B build -G Ninja -DBREVANTA_WINDOWS_BUILD="$PWD/build-win-exe" >/dev/null
stage "build" cmake --build build

# The Windows program: its libraries cross-built from Debian's source packages (once, and again
# when a Debian version changes), then brevanta-remote.exe and the Windows backend's tests, which
# the last stage runs under Wine.
stage "Windows libraries" scripts/build-windows-deps build-win-deps
windows_exe() {
  cmake -S . -B build-win-exe -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBREVANTA_WINDOWS_DEPS="$PWD/build-win-deps" >/dev/null
  cmake --build build-win-exe
}
stage "Windows program" windows_exe

# The desktop tests get an X server of their own; the Wine tests make their own beside it.
stage "tests" scripts/with-xvfb ctest --test-dir build --output-on-failure -j "$(nproc)"
