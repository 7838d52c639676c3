#!/usr/bin/env bash
# Sets up, builds and starts the agent.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target brevanta-remote
exec build/src/brevanta-remote "$@"
