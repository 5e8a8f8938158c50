#!/usr/bin/env bash
# Builds the program in Release mode into build-release/ and makes the
# packages there: velkin_<version>_<arch>.deb with its -dbgsym .ddeb, and the
# update package velkin-<version>-<platform>.tar.gz with its .debug file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ -f ui/package.json ]; then
  bash scripts/install-ui-deps.sh
fi
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-release velkin velkin_icons
cd build-release
cpack
ls -l velkin*.deb velkin*.ddeb velkin*.tar.gz velkin*.debug
