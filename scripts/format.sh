#!/usr/bin/env bash
# Formats the engine's C++ sources (src/, tests/, bench/) with clang-format and
# the root .clang-format. With --check nothing changes: it lists what the
# formatter would change and exits non-zero if anything would.
# Generated sources (first line "// Generated") are left as their generator writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --check) mode=(--dry-run -Werror) ;;
  "") mode=(-i) ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
files=()
while IFS= read -r -d '' f; do
  IFS= read -r first <"$f" || true
  [[ "$first" == "// Generated"* ]] || files+=("$f")
done < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z)
printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "${JOBS:-2}" clang-format "${mode[@]}"
