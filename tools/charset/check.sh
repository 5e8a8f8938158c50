#!/usr/bin/env bash
# Regenerates the charset tables into a scratch folder and compares them byte for
# byte with the ones in src/http, so the tables and their generator cannot drift.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-ui-deps.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
node tools/charset/generate.mjs "$scratch"
status=0
for file in charset_tables.cpp charset_pairs.cpp; do
  if ! cmp "$scratch/$file" "src/http/$file"; then
    echo "src/http/$file is not what tools/charset/generate.mjs makes; regenerate it with: node tools/charset/generate.mjs" >&2
    status=1
  fi
done
if [ "$status" -eq 0 ]; then echo "charset tables: src/http matches its generator"; fi
exit "$status"
