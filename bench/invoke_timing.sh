#!/usr/bin/env bash
# Times the commands with speed targets over 100,000 stored transactions through
# the path a user takes, `kiru invoke`, on the stores the benchmark programs
# build (kept with KIRU_BENCH_KEEP_HOME). Prints the load, then for each command
# the wall and CPU (user + system) seconds of every run and their medians.
# simulator_what_if is not here: it asks the bank for balances, which needs the
# bank's client certificate (the tests use the fake bank).
#
#   bench/invoke_timing.sh            # RUNS=5 by default; BUILD_DIR=build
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

# Runs one benchmark program's store fill and prints the scratch HOME it kept.
kept_home() {
  local home
  home=$(KIRU_BENCH_KEEP_HOME=1 "$BUILD/bench/kiru_bench_$1" --benchmark_filter="$2" 2>&1 |
    sed -n 's/^scratch HOME kept: //p' | tail -1)
  [ -n "$home" ] || { echo "no store from kiru_bench_$1" >&2; exit 1; }
  HOMES+=("$home")
  echo "$home"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# time_command LABEL HOME BEFORE COMMAND ARGS: BEFORE (a shell snippet, may be
# ":") runs untimed before each run; ARGS may hold {RUN}, replaced by the run.
time_command() {
  local label=$1 home=$2 before=$3 command=$4 args=$5 walls="" cpus=""
  for run in $(seq "$RUNS"); do
    HOME=$home bash -c "$before"
    /usr/bin/time -f "%e %U %S" -o "$TIMES" env HOME="$home" "$KIRU" invoke "$command" \
      "${args//\{RUN\}/$run}" >/dev/null 2>&1 || { echo "$label: run $run failed" >&2; }
    read -r wall user sys <"$TIMES"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
    walls+="$wall"$'\n'
    cpus+="$cpu"$'\n'
    echo "  $label run $run: wall ${wall} s, cpu ${cpu} s"
  done
  echo "$label: median wall $(printf '%s' "$walls" | median) s, cpu $(printf '%s' "$cpus" | median) s"
}

analytics=$(kept_home analytics_commands NetworthSnapshot1200Months)
bills=$(kept_home bills_calendar GenerateRecurringBillEventsRepeat)
insights=$(kept_home insights InsightsCacheHit)
exports=$(kept_home exports ManualAccountsList)
analysis=$(kept_home smart_analysis SmartAnalysisHit)
plan=$(kept_home financial_plan GenerateFinancialPlanNoModel)

uptime
time_command "teller_get_anomalies" "$analytics" ":" teller_get_anomalies '{}'
time_command "cashflow_sankey_get miss" "$analytics" ":" cashflow_sankey_get \
  '{"period_key":"2025-06","options_json":{"run":{RUN}}}'
time_command "cashflow_sankey_get hit" "$analytics" \
  "'$KIRU' invoke cashflow_sankey_get '{\"period_key\":\"2025-06\",\"options_json\":{}}' >/dev/null 2>&1" \
  cashflow_sankey_get '{"period_key":"2025-06","options_json":{}}'
time_command "bills_calendar_refresh_auto_events first run" "$bills" \
  "sqlite3 '$bills/.kiru/teller_cache.db' 'DELETE FROM bill_calendar_events'" \
  bills_calendar_refresh_auto_events '{}'
time_command "teller_get_insights hit" "$insights" ":" teller_get_insights '{}'
time_command "manual_accounts_list" "$exports" ":" manual_accounts_list '{}'
time_command "teller_smart_analyze miss" "$analysis" \
  "sqlite3 '$analysis/.kiru/teller_cache.db' 'DELETE FROM cached_analysis'" teller_smart_analyze '{}'
time_command "teller_smart_analyze hit" "$analysis" ":" teller_smart_analyze '{}'
time_command "financial_plan_generate without a model" "$plan" ":" financial_plan_generate \
  '{"risk_tolerance":"moderate","goals_json":"[]","additional_context":"","retirement_json":"{}"}'
uptime
