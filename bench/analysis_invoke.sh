#!/usr/bin/env bash
# Times the spending analysis and the financial plan through `kiru invoke` over
# the 100,000-transaction stores their benchmark programs build (kept with
# KIRU_BENCH_KEEP_HOME): a spending-analysis miss with every transaction
# classified (the cached result deleted before each run), its hit, and a plan
# without a model over a current snapshot. Prints the load, each run's wall and
# CPU (user + system) seconds and their medians.
#
#   bench/analysis_invoke.sh            # RUNS=5 by default; BUILD_DIR=build
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
KIRU=$BUILD/kiru
TIMES=$(mktemp)
HOMES=()
cleanup() {
  rm -f "$TIMES"
  for h in "${HOMES[@]}"; do rm -rf "$h"; done
}
trap cleanup EXIT

kept_home() {
  local home
  home=$(KIRU_BENCH_KEEP_HOME=1 KIRU_LOG=warn "$BUILD/bench/kiru_bench_$1" --benchmark_filter="$2" 2>&1 |
    sed -n 's/^scratch HOME kept: //p' | tail -1)
  [ -n "$home" ] || { echo "no store from kiru_bench_$1" >&2; exit 1; }
  HOMES+=("$home")
  echo "$home"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# time_command LABEL HOME BEFORE COMMAND ARGS: BEFORE (a shell snippet, may be
# ":") runs untimed before each run.
time_command() {
  local label=$1 home=$2 before=$3 command=$4 args=$5 walls="" cpus=""
  for run in $(seq "$RUNS"); do
    HOME=$home bash -c "$before"
    /usr/bin/time -f "%e %U %S" -o "$TIMES" env HOME="$home" KIRU_LOG=warn "$KIRU" invoke "$command" "$args" \
      >/dev/null 2>&1 || { echo "$label: run $run failed" >&2; }
    read -r wall user sys <"$TIMES"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
    walls+="$wall"$'\n'
    cpus+="$cpu"$'\n'
    echo "  $label run $run: wall ${wall} s, cpu ${cpu} s"
  done
  echo "$label: median wall $(printf '%s' "$walls" | median) s, cpu $(printf '%s' "$cpus" | median) s"
}

analysis=$(kept_home smart_analysis 'SmartAnalysisHit$')
plan=$(kept_home financial_plan GenerateFinancialPlanNoModel)
PLAN_ARGS='{"risk_tolerance":"moderate","goals_json":"[]","additional_context":"","retirement_json":"{}"}'

uptime
time_command "teller_smart_analyze miss" "$analysis" \
  "sqlite3 '$analysis/.kiru/teller_cache.db' 'DELETE FROM cached_analysis'" teller_smart_analyze '{}'
time_command "teller_smart_analyze hit" "$analysis" ":" teller_smart_analyze '{}'
time_command "financial_plan_generate without a model" "$plan" ":" financial_plan_generate "$PLAN_ARGS"
uptime
