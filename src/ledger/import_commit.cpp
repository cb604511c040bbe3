#include "ledger/csv_import.h"

#include <algorithm>
#include <unordered_set>

#include "common/numbers.h"
#include "common/text.h"
#include "common/uuid.h"
#include "ledger/import_hash.h"
#include "ledger/import_job_lock.h"
#include "store/imports.h"
#include "store/transactions.h"

namespace kiru::ledger {
namespace {

constexpr std::string_view MISSING_FIELD_ERROR =
    "Missing required field (date, amount, or description)";

// The row hashes of every stored transaction; an amount that is not a numeral
// as a whole hashes as 0.
std::unordered_set<std::string> stored_row_hashes() {
  std::unordered_set<std::string> hashes;
  const std::vector<store::CachedTransaction> stored = store::get_all_cached_transactions();
  hashes.reserve(stored.size());
  for (const store::CachedTransaction& tx : stored) {
    hashes.insert(hash_import_row(tx.date, numbers::parse_decimal(tx.amount).value_or(0.0),
                                  tx.description));
  }
  return hashes;
}

// What a staged row says, read from its mapped transaction.
struct StagedImport {
  int64_t row_no = 0;
  std::string hash;
  json::Value mapped;
  std::string text(std::string_view key) const { return json::get_string(mapped, key); }
  bool complete() const {
    return !text("date").empty() && !text("amount").empty() && !text("description").empty();
  }
};

StagedImport read_staged(const json::Value& row) {
  StagedImport s;
  s.row_no = json::get_int(row, "row_no");
  s.hash = json::get_string(row, "normalized_hash");
  if (const json::Value* mapped = json::find(row, "mapped"); mapped != nullptr && mapped->is_object()) {
    s.mapped = *mapped;
  } else {
    s.mapped = json::Value::object();
  }
  return s;
}

// The tag names of a tags text: split at ",", trimmed, empty ones and repeats
// dropped.
std::vector<std::string> import_tag_names(std::string_view tags) {
  std::vector<std::string> names;
  for (std::string_view piece : text::split(tags, ",")) {
    std::string name(text::trim(piece));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

store::ImportCommitRow committed_row(const StagedImport& s, const std::string& account_id) {
  store::ImportCommitRow row;
  store::CachedTransaction& tx = row.tx;
  tx.id = "imp_" + uuid::v4();
  tx.account_id = account_id;
  tx.amount = s.text("amount");
  tx.date = s.text("date");
  tx.description = s.text("description");
  tx.category = s.text("category");
  tx.counterparty = s.text("counterparty");
  tx.tx_type = s.text("tx_type");
  tx.status = "posted";
  tx.source_type = "import";
  row.notes = s.text("notes");
  row.tag_names = import_tag_names(s.text("tags"));
  return row;
}

}  // namespace

Result<json::Value> validate_import_job(const std::string& job_id) {
  const std::vector<json::Value> staged = store::get_import_staging_rows(job_id);
  if (staged.empty()) return failf("No staging rows for job {}", job_id);
  const std::unordered_set<std::string> stored = stored_row_hashes();

  int32_t valid = 0, duplicates = 0;
  json::Value errors = json::Value::array();
  for (const json::Value& row : staged) {
    const StagedImport s = read_staged(row);
    if (!s.complete()) {
      errors.push_back({{"error", std::string(MISSING_FIELD_ERROR)}, {"row_no", s.row_no}});
    } else if (stored.contains(s.hash)) {
      ++duplicates;
    } else {
      ++valid;
    }
  }
  const auto error_count = static_cast<int32_t>(errors.size());
  return json::Value{{"duplicate_count", duplicates},
                     {"error_count", error_count},
                     {"errors", std::move(errors)},
                     {"job_id", job_id},
                     {"valid_count", valid}};
}

Result<json::Value> commit_import_job(const std::string& job_id, const json::Value& options_json) {
  ImportJobLock job_lock(job_id);
  const std::vector<json::Value> staged = store::get_import_staging_rows(job_id);
  if (staged.empty()) return failf("No staging rows for job {}", job_id);

  std::string account_id = "import";
  bool skip_duplicates = true;
  if (options_json.is_object()) {
    if (auto account = json::opt_string(options_json, "account_id")) account_id = std::move(*account);
    if (auto skip = json::opt_bool(options_json, "skip_duplicates")) skip_duplicates = *skip;
  }
  const std::unordered_set<std::string> stored = stored_row_hashes();

  std::vector<store::ImportCommitRow> rows;
  rows.reserve(staged.size());
  int32_t skipped = 0;
  for (const json::Value& row : staged) {
    const StagedImport s = read_staged(row);
    if (!s.complete() || (skip_duplicates && stored.contains(s.hash))) {
      ++skipped;
      continue;
    }
    rows.push_back(committed_row(s, account_id));
  }
  auto counts = store::write_import_commit(job_id, rows, skipped);
  if (!counts) return fail(std::move(counts.error()));
  return json::Value{{"committed_count", counts->committed},
                     {"job_id", job_id},
                     {"ok", true},
                     {"skipped_count", counts->skipped}};
}

}  // namespace kiru::ledger
