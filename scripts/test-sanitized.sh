#!/usr/bin/env bash
# The engine under AddressSanitizer and UndefinedBehaviorSanitizer: builds the
# engine, its unit and end-to-end tests and the fuzz targets with clang into
# build-asan/, runs the tests, then each fuzz target for a short while from its
# seeds. A sanitizer report anywhere (the engines the tests start included)
# fails the run. scripts/test.sh runs it last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan
cmake -S . -B "$build" -G Ninja -DVELKIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
ninja -C "$build" -j"$jobs"

reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
status=0
(cd "$build" && ctest --output-on-failure -j"$jobs" -LE fuzz) || status=$?
# The fuzz targets last: each keeps one processor busy for its whole run.
(cd "$build" && ctest --output-on-failure -j"$jobs" -L fuzz) || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  cat "$reports"/* >&2
  status=1
fi
exit "$status"
