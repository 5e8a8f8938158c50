#!/usr/bin/env bash
# The fast static checks: ESLint over the interface (ui/) and the clang-format
# check of the engine's C++ sources. clang-tidy is slower and runs on its own
# (scripts/tidy.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
if [ -f ui/package.json ]; then
  (cd ui && npm run --silent lint) || status=1
fi
bash scripts/format.sh --check || { echo "C++ formatting differs: run scripts/format.sh" >&2; status=1; }
exit $status
