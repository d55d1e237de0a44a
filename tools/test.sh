#!/usr/bin/env bash
# Builds Sonaplay with its tests and runs the whole suite. With --sanitize the
# build uses AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=(-DCMAKE_BUILD_TYPE=Release -DSONAPLAY_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  # -O1, as the sanitizers advise: half the build time of -O2 for the kernels.
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" -DSONAPLAY_SANITIZE=ON -DSONAPLAY_TESTS=ON)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
