#!/usr/bin/env bash
# The cached dashboard the way a user reaches it: `kiru invoke
# teller_get_dashboard_cached` on a store of 10 accounts and 100,000 rows,
# RUNS runs (5 by default): wall, CPU (user + system) and peak memory of each
# (GNU time), then the medians.
# Usage: bench/dashboard_invoke.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
runs=${RUNS:-5}
home=$(mktemp -d)
times=$(mktemp)
trap 'rm -rf "$home" "$times"' EXIT
KIRU_BENCH_STORE_DIR="$home" "$build/bench/kiru_bench_dashboard"
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
uptime
walls="" cpus="" rss=""
for i in $(seq "$runs"); do
  HOME="$home" KIRU_LOG=warn /usr/bin/time -f "%e %U %S %M" -o "$times" \
    "$build/kiru" invoke teller_get_dashboard_cached >/dev/null
  read -r wall user sys maxrss <"$times"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
  echo "run $i: wall $wall s, cpu $cpu s (user $user, sys $sys), max rss $maxrss KB"
  walls+="$wall"$'\n' cpus+="$cpu"$'\n' rss+="$maxrss"$'\n'
done
echo "median: wall $(printf '%s' "$walls" | median) s, cpu $(printf '%s' "$cpus" | median) s, max rss $(printf '%s' "$rss" | median) KB"
uptime
