#!/usr/bin/env bash
# Runs clang-tidy (checks in the root .clang-tidy) over every engine source in
# src/, in parallel, against build/compile_commands.json. Exits non-zero on any
# finding. Generated sources (first line "// Generated") are skipped.
# JOBS sets the parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/compile_commands.json ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
files=()
while IFS= read -r -d '' f; do
  IFS= read -r first <"$f" || true
  [[ "$first" == "// Generated"* ]] || files+=("$PWD/$f")
done < <(find src -type f -name '*.cpp' -print0 | sort -z)
# Each file's report is printed whole, and only when it has a finding.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "${JOBS:-$(nproc)}" sh -c \
    'out=$(clang-tidy -p build --quiet "$1" 2>&1) || { printf "%s\n" "$out"; exit 1; }' tidy
