#!/usr/bin/env bash
# The cached dashboard the way a user reaches it: `kiru invoke
# teller_get_dashboard_cached` on a store of 10 accounts and 100,000 rows,
# five runs, wall and CPU seconds of each (GNU time).
# Usage: bench/dashboard_invoke.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
KIRU_BENCH_STORE_DIR="$home" "$build/bench/kiru_bench_dashboard"
uptime
for i in 1 2 3 4 5; do
  HOME="$home" KIRU_LOG=warn /usr/bin/time -f "run $i: wall %e s, user %U s, sys %S s, max rss %M KB" \
    "$build/kiru" invoke teller_get_dashboard_cached >/dev/null
done
