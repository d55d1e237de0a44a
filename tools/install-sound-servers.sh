#!/usr/bin/env bash
# CI: installs what the sound-server tests (tests/player/sound_servers_test.py)
# and the benchmark's PulseAudio case need: PulseAudio, PipeWire with
# WirePlumber and pipewire-pulse, ALSA's pulse plugin, a D-Bus daemon. Debian's
# pipewire-alsa conflicts with the pulseaudio package, so its ALSA plugin is
# unpacked beside the system instead (where tools/sound_servers.py looks).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
packages=(pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber libasound2-plugins dbus-daemon)
# Installing pulseaudio would remove a desktop's pipewire-alsa: there the
# PulseAudio test skips instead.
if installed pipewire-alsa; then
  echo "pipewire-alsa is installed: pulseaudio is not (the PulseAudio test skips)"
else
  packages+=(pulseaudio)
fi
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
unpacked=${SONAPLAY_PIPEWIRE_ALSA:-/var/cache/sonaplay-tests/pipewire-alsa}
if ! installed pipewire-alsa; then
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
