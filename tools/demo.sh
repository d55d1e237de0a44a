#!/usr/bin/env bash
# Installs what is needed, builds Sonaplay and plays the bundled demo stream:
# through the sound card, or into a WAV file where the machine has none.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target sonaplay
demo=demo/demo.mp3
if [ -z "${SONAPLAY_CARD:-}" ] && build/player/sonaplay "$demo"; then
  exit 0
fi
wav="$PWD/build/demo.wav"
echo "No sound device here: playing into a WAV file instead."
SONAPLAY_CARD="wav:$wav" build/player/sonaplay "$demo"
echo "The demo's sound is in $wav"
