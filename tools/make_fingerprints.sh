#!/usr/bin/env bash
# Writes tests/data/fingerprints.txt from the decodings of the committed
# streams and of the conformance streams in ../shared/vectors (as
# "vectors/NAME") by a built sonaplay (default build/player/sonaplay). Run by
# hand, once the decoders pass the conformance streams.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/player/sonaplay}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
    echo "# Decodings of the streams in this folder by tools/make_fingerprints.sh:"
    echo "# name, 16-bit samples (channels interleaved), FNV-1a 64 of the little-endian"
    echo "# PCM bytes."
    for stream in tests/data/*.mp2 tests/data/*.mp3 ../shared/vectors/*.bit; do
        [ -e "$stream" ] || continue
        name=$(basename "$stream")
        case $stream in ../shared/vectors/*) name="vectors/$name" ;; esac
        rm -f "$work/out.wav"
        SONAPLAY_CARD="wav:$work/out.wav" "$binary" "$stream" >/dev/null 2>&1
        python3 - "$work/out.wav" "$name" <<'PY' || true
import sys, wave
try:
    with wave.open(sys.argv[1], 'rb') as w:
        pcm = w.readframes(w.getnframes())
except (OSError, EOFError, wave.Error):
    pcm = b''
if not pcm:
    sys.exit('%s: no decoding, no fingerprint' % sys.argv[2])
h = 0xcbf29ce484222325
for byte in pcm:
    h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
print('%s %d %016x' % (sys.argv[2], len(pcm) // 2, h))
PY
    done
} >"$work/fingerprints.txt"
mv "$work/fingerprints.txt" tests/data/fingerprints.txt
cat tests/data/fingerprints.txt
