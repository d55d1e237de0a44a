#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for the given seconds (default 120),
# seeded from the test streams. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
export DEBIAN_FRONTEND=noninteractive
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  apt-get update -qq && apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONAPLAY_FUZZ=ON -DSONAPLAY_TESTS=OFF -DSONAPLAY_ALSA=OFF >/dev/null
cmake --build build-fuzz --target fuzz_play
corpus=build-fuzz/corpus
mkdir -p "$corpus"
seeds=(tests/data)
[ -d ../shared/vectors ] && seeds+=(../shared/vectors)
for dir in "${seeds[@]}"; do
  [ -d "$dir" ] || continue
  find "$dir" -maxdepth 1 -type f \( -name '*.mp2' -o -name '*.mp3' -o -name '*.bit' -o -name '*.bin' \) \
    -exec sh -c 'head -c 4096 "$1" > "$2/seed-$(basename "$1")"' _ {} "$corpus" \;
done
build-fuzz/fuzz/fuzz_play "$corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix=build-fuzz/
