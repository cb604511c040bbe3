#!/usr/bin/env bash
# The user's path over a realistic store: builds a store of ROWS (default 100,000)
# generated bank transactions through the four import commands
# (tools/gen_bank_csv.py, tools/import_csv.sh), then times each command a user
# waits for, as separate `kiru invoke` processes (warm page cache) and as calls
# to one `kiru serve` over HTTP (warm: the first call of each is not counted).
# Prints the load, each command's median wall time of RUNS runs (default 5) and
# the peak memory of the invoke runs (GNU time), the serving process's resident
# memory 1 s after all calls and at rest 4 s after, and its peak (/proc), and
# sqlite3 anchors timed in the same run. The store has a bank certificate but no linked account, and no model is
# configured: the simulator commands compute with no live balances, insights
# answer their refusal, and the dashboard has no account to fetch.
#
#   bench/user_path.sh [KIRU_BINARY]     RUNS=5 ROWS=100000 BUILD_DIR=build PAIRS=31
#   IMPORTED=DIR bench/user_path.sh      starts from a copy of DIR/.kiru, a data
#                                        folder this script's import left before
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
ROOT=$(pwd)
KIRU=$(realpath "${1:-${BUILD_DIR:-build}/kiru}")
RUNS=${RUNS:-5}
ROWS=${ROWS:-100000}

for tool in /usr/bin/time sqlite3 curl python3 openssl "$KIRU"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "bench/user_path.sh: $tool is missing (scripts/setup installs the tools, scripts/build the program)" >&2
    exit 1
  fi
done
for tool in tools/gen_bank_csv.py tools/import_csv.sh; do
  [ -f "$tool" ] || { echo "bench/user_path.sh: $tool is missing" >&2; exit 1; }
done

scratch=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home
mkdir -p "$HOME"
export TZ=UTC KIRU_PROTECT_KEY_STORE=file KIRU_LOG=warn
for name in TELLER_API CLOUD_AUTH CLOUD_API RELAY ANTHROPIC_API LOGO_API UPDATE_FEED; do
  export "KIRU_${name}_URL=http://127.0.0.1:9"
done
DB=$HOME/.kiru/teller_cache.db

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# ---- the store ------------------------------------------------------------------
if [ -n "${IMPORTED:-}" ]; then
  cp -a "$IMPORTED/.kiru" "$HOME/.kiru"
else
  echo "building a store of $ROWS transactions through the import commands ..." >&2
  python3 tools/gen_bank_csv.py --rows "$ROWS" --out "$scratch/csv" >&2
  KIRU=$KIRU tools/import_csv.sh "$HOME" "$scratch/csv/checking.csv" "$scratch/csv/card.csv" >&2
fi
# A bank certificate without any linked account.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj /CN=bench \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.write(sys.argv[2], "certificate.pem"); z.write(sys.argv[3], "private_key.pem")' \
  "$scratch/teller.zip" "$scratch/cert.pem" "$scratch/key.pem"
"$KIRU" invoke teller_save_credentials "{\"zip_path\":\"$scratch/teller.zip\",\"app_id\":\"app_bench\"}" >/dev/null 2>&1
# The data folder as the import left it (no intelligence yet), for the first analysis.
cp -a "$HOME/.kiru" "$scratch/imported"

# ---- timing -----------------------------------------------------------------------
# One row per command: label, invoke median (s), invoke peak (MiB), serve median (s).
declare -a LABELS=() INVOKE_S=() INVOKE_MB=() SERVE_S=()
declare -A ROW_OF=()
row_index() {  # sets ROW to the label's row, adding it (not in a subshell: it adds to the lists)
  local label=$1
  if [ -z "${ROW_OF[$label]+x}" ]; then
    ROW_OF[$label]=${#LABELS[@]}
    LABELS+=("$label"); INVOKE_S+=("-"); INVOKE_MB+=("-"); SERVE_S+=("-")
  fi
  ROW=${ROW_OF[$label]}
}

# time_invoke LABEL BEFORE COMMAND ARGS: BEFORE (shell text, may be ":") runs
# untimed before each run; {RUN} in ARGS becomes the run's number.
time_invoke() {
  local label=$1 before=$2 command=$3 args=$4 walls=() peaks=() run out
  for ((run = 1; run <= RUNS; run++)); do
    bash -c "$before"
    /usr/bin/time -v -o "$scratch/time" "$KIRU" invoke "$command" "${args//\{RUN\}/$run}" \
      >"$scratch/out" 2>"$scratch/err" || true
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0
      for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$scratch/time")")
    peaks+=("$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$scratch/time")")
  done
  out=$(head -c 100 "$scratch/out"; tail -n 1 "$scratch/err" | head -c 100)
  echo "  invoke $label: ${walls[*]} s; ${peaks[*]} MiB; $out" >&2
  row_index "$label"
  INVOKE_S[ROW]=$(printf '%s\n' "${walls[@]}" | median)
  INVOKE_MB[ROW]=$(printf '%s\n' "${peaks[@]}" | median)
}

serve_call() {  # serve_call COMMAND ARGS_JSON: prints the seconds the call took
  curl -s -o "$scratch/serve_out" -w '%{time_total}\n' -H "Authorization: Bearer $TOKEN" \
    --data-binary "{\"name\":\"$1\",\"args\":$2}" "http://127.0.0.1:$PORT/__kiru/invoke"
}

# time_serve LABEL BEFORE COMMAND ARGS: as time_invoke, through the one server,
# after one call that is not counted.
time_serve() {
  local label=$1 before=$2 command=$3 args=$4 walls=() run
  bash -c "$before"
  serve_call "$command" "${args//\{RUN\}/0}" >/dev/null
  for ((run = 1; run <= RUNS; run++)); do
    bash -c "$before"
    walls+=("$(serve_call "$command" "${args//\{RUN\}/$run}")")
  done
  echo "  serve $label: ${walls[*]} s; $(head -c 100 "$scratch/serve_out")" >&2
  row_index "$label"
  SERVE_S[ROW]=$(printf '%s\n' "${walls[@]}" | median)
}

QUESTIONS=("how much did I spend this month" "How much did I spend at Amazon last month?"
  "any duplicate charges?" "recurring bills" "Show me charges over \$200")
question_args() { python3 -c 'import json,sys; print(json.dumps({"query": sys.argv[1]}))' "$1"; }
RESET_FIRST="rm -rf '$HOME/.kiru' && cp -a '$scratch/imported' '$HOME/.kiru'"
# Waits for the lock as a program would: the server may still be storing the
# last result after it answered.
DROP_ANALYSIS="sqlite3 -cmd '.timeout 5000' '$DB' 'DELETE FROM cached_analysis'"

# Every command of the table, for one front door (time_invoke or time_serve).
time_all() {
  local timer=$1 q
  for q in "${QUESTIONS[@]}"; do "$timer" "teller_chat: $q" ":" teller_chat "$(question_args "$q")"; done
  "$timer" "simulator_forecast H 90" ":" simulator_forecast '{"horizon_days":90}'
  "$timer" "simulator_what_if" ":" simulator_what_if \
    '{"scenario":{"direction":"Forward","scenario_type":"AddExpense","amount":200,"frequency":"monthly"}}'
  "$timer" "simulator_decide" ":" simulator_decide '{"amount":900,"description":"Laptop"}'
  "$timer" "simulator_scenarios" ":" simulator_scenarios '{}'
  "$timer" "teller_smart_analyze miss" "$DROP_ANALYSIS" teller_smart_analyze '{}'
  "$timer" "teller_smart_analyze hit" ":" teller_smart_analyze '{}'
  "$timer" "teller_get_anomalies" ":" teller_get_anomalies '{}'
  "$timer" "cashflow_sankey_get miss" ":" cashflow_sankey_get \
    "{\"period_key\":\"2026-06\",\"options_json\":{\"$timer\":{RUN}}}"
  "$timer" "teller_get_insights, no model (refusal)" ":" teller_get_insights '{}'
  "$timer" "teller_get_dashboard, no linked account" ":" teller_get_dashboard '{}'
  "$timer" "is_backend_ready" ":" is_backend_ready '{}'
}

echo "load before: $(uptime)"
# The first analysis: the store as imported, no intelligence yet, every run.
time_invoke "first analysis after the import" "$RESET_FIRST" teller_smart_analyze '{}'
"$KIRU" invoke teller_smart_analyze '{}' >/dev/null 2>&1
time_all time_invoke

"$KIRU" serve >"$scratch/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "Kiru is serving on" "$scratch/serve.log" && break
  sleep 0.1
done
address=$(sed -n 's/^Kiru is serving on //p' "$scratch/serve.log" | head -n 1)
[ -n "$address" ] || { echo "bench/user_path.sh: kiru serve did not start" >&2; cat "$scratch/serve.log" >&2; exit 1; }
PORT=$(sed 's|^http://127.0.0.1:\([0-9]*\)/.*|\1|' <<<"$address")
TOKEN=${address##*#token=}
time_all time_serve
# The server gives its free heap back just after each large call, and the rest
# of what the calls kept once it has had none for two seconds.
resident_mib() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status"; }
sleep 1
serve_rss=$(resident_mib)
sleep 3
serve_rest=$(resident_mib)
serve_hwm=$(awk '/^VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status")

# Anchors in the same run: the smallest process, and one pass over the stored rows.
anchor() {  # anchor COMMAND...: median wall seconds of RUNS runs
  local walls=() start end run
  "$@" >/dev/null 2>&1
  for ((run = 1; run <= RUNS; run++)); do
    start=$(now_us); "$@" >/dev/null 2>&1; end=$(now_us)
    walls+=("$(awk -v d=$((end - start)) 'BEGIN { printf "%.4f", d / 1e6 }')")
  done
  printf '%s\n' "${walls[@]}" | median
}
ready=()
yard=()
# More pairs than RUNS: each takes milliseconds, and a few are at the mercy of the machine.
PAIRS=${PAIRS:-31}
for ((run = 1; run <= PAIRS; run++)); do  # paired, in turn
  ready+=("$(RUNS=1 anchor "$KIRU" invoke is_backend_ready)")
  yard+=("$(RUNS=1 anchor sqlite3 :memory: 'select 1')")
done
ready_s=$(printf '%s\n' "${ready[@]}" | median)
yard_s=$(printf '%s\n' "${yard[@]}" | median)
scan_s=$(anchor sqlite3 "$DB" 'SELECT count(*), sum(length(description)), sum(amount) FROM transactions')
echo "load after: $(uptime)"

echo
echo "$ROWS transactions; median of $RUNS runs; $(nproc) cores; $KIRU"
printf '%-48s %14s %14s %16s\n' "call" "serve, warm" "invoke" "invoke peak"
for i in "${!LABELS[@]}"; do
  printf '%-48s %12s s %12s s %12s MiB\n' "${LABELS[i]}" "${SERVE_S[i]}" "${INVOKE_S[i]}" "${INVOKE_MB[i]}"
done
printf '%-48s %12s MiB resident after 1 s, %s MiB at rest (4 s), %s MiB peak\n' "kiru serve after these calls" \
  "$serve_rss" "$serve_rest" "$serve_hwm"
printf '%-48s %12s s\n' "sqlite3 :memory: 'select 1'" "$yard_s"
printf '%-48s %12s s\n' "sqlite3 one pass over the transactions" "$scan_s"
awk -v r="$ready_s" -v y="$yard_s" -v n="$PAIRS" 'BEGIN {
  printf "kiru invoke is_backend_ready: %.4f s, %.2fx sqlite3 :memory: (median of %d paired runs; target at most 2x)\n", r, r / y, n }'
