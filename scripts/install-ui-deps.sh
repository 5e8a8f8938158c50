#!/usr/bin/env bash
# Installs the web UI's npm packages from the lock file, once per lock change.
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp=node_modules/.velkin-lock-stamp
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then exit 0; fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
