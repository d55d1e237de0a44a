#!/usr/bin/env bash
# Cross-builds Sonaplay for another processor and runs the whole test suite
# under qemu-user: powerpc (32-bit big-endian) or aarch64 (64-bit ARM, the
# compiler's vectors in place of x86's). The fingerprint tests then prove that
# the build decodes every stream to exactly the PCM of the native build.
# Usage: tools/test-cross.sh powerpc|aarch64
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
powerpc) triplet=powerpc-linux-gnu qemu=qemu-ppc ;;
aarch64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
*) echo "usage: $0 powerpc|aarch64" >&2; exit 2 ;;
esac
export DEBIAN_FRONTEND=noninteractive
need=()
command -v "$triplet-g++" >/dev/null || need+=("g++-$triplet")
command -v "$qemu" >/dev/null || need+=(qemu-user)
dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "ok installed" || need+=(libgtest-dev)
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi
dir=build-$1
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/cross-linux-gnu.cmake \
  -DSONAPLAY_CROSS_TRIPLET="$triplet" -DSONAPLAY_CROSS_QEMU="$qemu" \
  -DCMAKE_BUILD_TYPE=Release -DSONAPLAY_ALSA=OFF >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
