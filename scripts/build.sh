#!/usr/bin/env bash
# Configures and builds everything into build/ (the executable is build/velkin).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f ui/package.json ]; then
  bash scripts/install-ui-deps.sh
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
ninja -C build
