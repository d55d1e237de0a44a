#!/usr/bin/env bash
# CI: installs what the sound-server tests (tests/player/sound_servers_test.py)
# and the benchmark's PulseAudio case need: PulseAudio, PipeWire with
# WirePlumber and pipewire-pulse, ALSA's pulse plugin, a D-Bus daemon. Debian's
# pipewire-alsa conflicts with the pulseaudio package, so its ALSA plugin is
# unpacked beside the system instead (where tools/sound_servers.py looks).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber libasound2-plugins dbus-daemon)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
unpacked=${SONAPLAY_PIPEWIRE_ALSA:-/var/cache/sonaplay-tests/pipewire-alsa}
if ! dpkg-query -W -f='${Status}' pipewire-alsa 2>/dev/null | grep -q "install ok installed"; then
  version=$(dpkg-query -W -f='${Version}' pipewire)
  if [ "$(cat "$unpacked/version" 2>/dev/null)" != "$version" ]; then
    download=$(mktemp -d)
    (cd "$download" && apt-get download -qq "pipewire-alsa=$version")
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    dpkg-deb -x "$download"/pipewire-alsa_*.deb "$unpacked"
    echo "$version" >"$unpacked/version"
    rm -rf "$download"
  fi
fi
