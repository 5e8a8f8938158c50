#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ -f ui/package.json ]; then bash scripts/install-ui-deps.sh; fi
# The fast static checks first: ESLint and the C++ formatting.
bash scripts/lint.sh
bash scripts/build.sh
bash tools/charset/check.sh
if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
cd build
ctest --output-on-failure -j"$(nproc)"
cd ..
# The engine again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target briefly from its seeds.
bash scripts/test-sanitized.sh
