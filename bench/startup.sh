#!/usr/bin/env bash
# Start-up cost of the program's command-line front doors, beside a small C program
# as the yardstick (`sqlite3 :memory: 'select 1'`) in the same run: the median of
# RUNS runs (default 20) of wall time and of peak resident memory. Wall time is
# taken around the bare command (bash's microsecond clock); peak memory is
# /usr/bin/time's maximum resident set, from separate runs.
#
#   bench/startup.sh [KIRU_BINARY]        default: ${BUILD_DIR:-build}/kiru
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
KIRU=$(realpath "${1:-${BUILD_DIR:-build}/kiru}")
RUNS=${RUNS:-20}

for tool in /usr/bin/time sqlite3 "$KIRU"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "bench/startup.sh: $tool is missing (scripts/setup installs the tools, scripts/build the program)" >&2
    exit 1
  fi
done

# A scratch HOME: the program's data directory is created there, and no outside
# address is reachable.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir -p "$HOME"
for name in TELLER_API CLOUD_AUTH CLOUD_API RELAY ANTHROPIC_API LOGO_API UPDATE_FEED; do
  export "KIRU_${name}_URL=http://127.0.0.1:9"
done

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now_us() {
  local t=$EPOCHREALTIME
  echo "${t/./}"
}

# measure LABEL COMMAND...: prints the row and sets WALL_US and RSS_KIB.
measure() {
  local label=$1
  shift
  "$@" >/dev/null 2>&1 || true  # warm the page cache, and the data directory
  local walls=() peaks=() i start end
  for ((i = 0; i < RUNS; i++)); do
    start=$(now_us)
    "$@" >/dev/null 2>&1 || true
    end=$(now_us)
    walls+=($((end - start)))
    /usr/bin/time -f %M -o "$scratch/rss" "$@" >/dev/null 2>&1 || true
    peaks+=("$(tail -n 1 "$scratch/rss")")
  done
  WALL_US=$(printf '%s\n' "${walls[@]}" | median)
  RSS_KIB=$(printf '%s\n' "${peaks[@]}" | median)
  awk -v l="$label" -v w="$WALL_US" -v r="$RSS_KIB" \
    'BEGIN { printf "%-46s %9.2f ms %9.1f MiB\n", l, w / 1000, r / 1024 }'
}

# The command must work before it is timed.
if [ "$("$KIRU" invoke is_backend_ready 2>&1)" != "true" ]; then
  echo "bench/startup.sh: $KIRU invoke is_backend_ready does not answer true" >&2
  exit 1
fi

echo "median of $RUNS runs; $(nproc) cores; $KIRU"
printf '%-46s %12s %13s\n' "command" "wall" "peak RSS"
measure "sqlite3 :memory: 'select 1' (yardstick)" sqlite3 :memory: 'select 1'
yard_us=$WALL_US
measure "kiru --version" "$KIRU" --version
measure "kiru invoke is_backend_ready" "$KIRU" invoke is_backend_ready
ready_us=$WALL_US
ready_kib=$RSS_KIB
measure "kiru invoke get_user_profile" "$KIRU" invoke get_user_profile
# The window's libraries: plain `kiru` without a display loads the module, then
# stops at the display (exit 101), so this is the window mode's loading cost.
if [ -f "$(dirname "$KIRU")/kiru-window.so" ]; then
  DISPLAY='' WAYLAND_DISPLAY='' measure "kiru (window module loaded, no display)" "$KIRU"
fi

awk -v r="$ready_us" -v y="$yard_us" -v m="$ready_kib" 'BEGIN {
  printf "kiru invoke is_backend_ready: %.2fx the yardstick (target within 4x), %.1f MiB peak (target under 20 MiB)\n",
    r / y, m / 1024 }'
