#include "ledger/csv_import.h"

#include <algorithm>
#include <array>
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

// The texts of a mapped transaction that the two steps read.
constexpr std::array<std::string_view, 8> MAPPED_KEYS = {
    "amount", "category", "counterparty", "date", "description", "notes", "tags", "tx_type"};
enum class MappedKey : size_t {
  AMOUNT, CATEGORY, COUNTERPARTY, DATE, DESCRIPTION, NOTES, TAGS, TX_TYPE
};

// What a staged row says, read from its mapped transaction; a member that is
// missing or not a string reads as "".
struct StagedImport {
  int64_t row_no = 0;
  std::string hash;
  std::array<std::string, MAPPED_KEYS.size()> mapped;
  const std::string& text(MappedKey key) const { return mapped[static_cast<size_t>(key)]; }
  std::string take(MappedKey key) { return std::move(mapped[static_cast<size_t>(key)]); }
  bool complete() const {
    return !text(MappedKey::DATE).empty() && !text(MappedKey::AMOUNT).empty() &&
           !text(MappedKey::DESCRIPTION).empty();
  }
};

// Takes the row's texts, so that the job's rows are not held twice.
StagedImport read_staged(store::ImportStagingRow&& row) {
  StagedImport s;
  s.row_no = row.row_no;
  s.hash = std::move(row.normalized_hash);
  json::read_string_members(row.mapped_tx_json, MAPPED_KEYS, s.mapped);
  std::string().swap(row.raw_json);
  std::string().swap(row.mapped_tx_json);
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

store::ImportCommitRow committed_row(StagedImport&& s, const std::string& account_id) {
  store::ImportCommitRow row;
  store::CachedTransaction& tx = row.tx;
  tx.account_id = account_id;
  tx.amount = s.take(MappedKey::AMOUNT);
  tx.date = s.take(MappedKey::DATE);
  tx.description = s.take(MappedKey::DESCRIPTION);
  tx.category = s.take(MappedKey::CATEGORY);
  tx.counterparty = s.take(MappedKey::COUNTERPARTY);
  tx.tx_type = s.take(MappedKey::TX_TYPE);
  tx.status = "posted";
  tx.source_type = "import";
  row.notes = s.take(MappedKey::NOTES);
  row.tag_names = import_tag_names(s.text(MappedKey::TAGS));
  return row;
}

}  // namespace

Result<json::Value> validate_import_job(const std::string& job_id) {
  std::vector<store::ImportStagingRow> staged = store::get_import_staging_texts(job_id);
  if (staged.empty()) return failf("No staging rows for job {}", job_id);
  const std::unordered_set<std::string> stored = stored_row_hashes();

  int32_t valid = 0, duplicates = 0;
  json::Value errors = json::Value::array();
  for (store::ImportStagingRow& row : staged) {
    const StagedImport s = read_staged(std::move(row));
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
  std::vector<store::ImportStagingRow> staged = store::get_import_staging_texts(job_id);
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
  for (store::ImportStagingRow& row : staged) {
    StagedImport s = read_staged(std::move(row));
    if (!s.complete() || (skip_duplicates && stored.contains(s.hash))) {
      ++skipped;
      continue;
    }
    rows.push_back(committed_row(std::move(s), account_id));
  }
  std::vector<store::ImportStagingRow>().swap(staged);
  std::vector<std::string> ids = uuid::v4_many(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i].tx.id = "imp_" + std::move(ids[i]);
  auto counts = store::write_import_commit(job_id, rows, skipped);
  if (!counts) return fail(std::move(counts.error()));
  return json::Value{{"committed_count", counts->committed},
                     {"job_id", job_id},
                     {"ok", true},
                     {"skipped_count", counts->skipped}};
}

}  // namespace kiru::ledger
