#!/usr/bin/env bash
# Cross-builds Sonaplay for 32-bit big-endian PowerPC and runs the whole test
# suite under qemu-user. The fingerprint tests then prove that the PowerPC
# build decodes every stream to exactly the PCM of the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
need=()
command -v powerpc-linux-gnu-g++ >/dev/null || need+=(g++-powerpc-linux-gnu)
command -v qemu-ppc >/dev/null || need+=(qemu-user)
dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "ok installed" || need+=(libgtest-dev)
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi
cmake -S . -B build-ppc -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DSONAPLAY_ALSA=OFF >/dev/null
cmake --build build-ppc
ctest --test-dir build-ppc --output-on-failure -j "$(nproc)"
