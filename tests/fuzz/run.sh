#!/usr/bin/env bash
# Runs one fuzz target for a while from its committed seeds.
#   run.sh BINARY SEEDS WORK SECONDS
# New inputs go to WORK/corpus (the seeds stay as committed); an input that
# fails is written to WORK/artifacts and the run fails.
set -euo pipefail
binary=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus" "$work/artifacts"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
  -print_final_stats=1 -print_funcs=0 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
