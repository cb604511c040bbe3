#!/usr/bin/env bash
# Imports bank CSV files into the store under HOME_DIR the way the page does:
# preview, map with the detected columns, validate, commit.
#   tools/import_csv.sh HOME_DIR FILE[:ACCOUNT_ID]...
# The account id defaults to the file's name without ".csv" (checking.csv ->
# "checking"). KIRU names the program (default build/kiru beside this folder).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 HOME_DIR FILE[:ACCOUNT_ID]..." >&2
  exit 2
fi
home=$(realpath -m "$1")
shift
here=$(cd "$(dirname "$0")/.." && pwd)
kiru=${KIRU:-$here/build/kiru}
mkdir -p "$home"

invoke() { HOME="$home" "$kiru" invoke "$@" 2> >(grep -v "^event " >&2); }
field() { python3 -c 'import json,sys; v=json.load(sys.stdin)[sys.argv[1]]; print(v if isinstance(v,str) else json.dumps(v))' "$1"; }

for arg in "$@"; do
  file=${arg%%:*}
  account=$(basename "$file" .csv)
  if [ "$arg" != "$file" ]; then account=${arg#*:}; fi
  path=$(realpath "$file")
  args=$(python3 -c 'import json,sys; print(json.dumps({"file_path":sys.argv[1],"source_type":"csv"}))' "$path")
  preview=$(invoke transactions_import_preview "$args")
  job=$(field job_id <<<"$preview")
  columns=$(field detected_columns <<<"$preview")
  mapped=$(invoke transactions_import_map "{\"job_id\":\"$job\",\"mapping_json\":$columns}")
  valid=$(invoke transactions_import_validate "{\"job_id\":\"$job\"}")
  options=$(python3 -c 'import json,sys; print(json.dumps({"job_id":sys.argv[1],"options_json":{"account_id":sys.argv[2]}}))' "$job" "$account")
  commit=$(invoke transactions_import_commit "$options")
  echo "$file -> $account: mapped $(field mapped_count <<<"$mapped"), date errors $(field error_count <<<"$mapped"), duplicates $(field duplicate_count <<<"$valid"), committed $(field committed_count <<<"$commit"), skipped $(field skipped_count <<<"$commit")"
done
