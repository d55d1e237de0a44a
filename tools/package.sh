#!/usr/bin/env bash
# Builds the Debian package build-package/sonaplay_VERSION_ARCH.deb (CPack's
# DEB generator, from a release build of the program alone).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAPLAY_TESTS=OFF >/dev/null
cmake --build build-package
rm -f build-package/sonaplay_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/sonaplay_*.deb
