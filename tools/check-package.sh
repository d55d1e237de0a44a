#!/usr/bin/env bash
# CI: builds the Debian package (tools/package.sh), holds it to lintian and
# both binaries, the package's and the test build's, to hardening-check,
# installs it with dpkg, plays a committed stream with the installed program
# (into a WAV file, against its fingerprint, and through ALSA's null device)
# and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
need=()
command -v lintian >/dev/null || need+=(lintian)
command -v hardening-check >/dev/null || need+=(devscripts)
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
deb=$(bash tools/package.sh | tail -1)
echo "lintian $deb"
lintian --fail-on error,warning "$deb"

# Debian 12's C start files lack the x86 control-flow property, so no
# program linked with them carries it, though ours is compiled for it: the
# check is asked for only where the toolchain can give it.
cf=(--nocfprotection)
if readelf -n "$(g++ -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then cf=(); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/unpacked"
binaries=("$work/unpacked/usr/bin/sonaplay")
[ -x build/player/sonaplay ] && binaries+=(build/player/sonaplay)
hardening-check "${cf[@]}" "${binaries[@]}"

dpkg -i "$deb"
stream=l3_joint_44k_128.mp3
SONAPLAY_CARD="wav:$work/out.wav" /usr/bin/sonaplay "tests/data/$stream" >/dev/null 2>&1
python3 - "$work/out.wav" "$stream" tests/data/fingerprints.txt <<'PY'
import sys, wave
with wave.open(sys.argv[1], 'rb') as w:
    pcm = w.readframes(w.getnframes())
h = 0xcbf29ce484222325
for byte in pcm:
    h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
got = '%s %d %016x' % (sys.argv[2], len(pcm) // 2, h)
want = [line.strip() for line in open(sys.argv[3]) if line.startswith(sys.argv[2] + ' ')]
if [got] != want:
    sys.exit('the installed sonaplay decodes %s as "%s", not as "%s"' % (sys.argv[2], got, want))
print('the installed sonaplay plays %s as its fingerprint says' % sys.argv[2])
PY
SONAPLAY_CARD=alsa:null /usr/bin/sonaplay "tests/data/$stream" >/dev/null 2>&1
man -w sonaplay >/dev/null
dpkg -r sonaplay
if [ -e /usr/bin/sonaplay ]; then echo "dpkg -r left /usr/bin/sonaplay" >&2; exit 1; fi
