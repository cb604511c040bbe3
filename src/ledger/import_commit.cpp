#include "ledger/csv_import.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <future>
#include <unordered_set>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "common/text_hash.h"
#include "common/uuid.h"
#include "ledger/import_hash.h"
#include "ledger/import_job_lock.h"
#include "ledger/import_row_text.h"
#include "store/imports.h"
#include "store/transactions.h"

namespace kiru::ledger {
namespace {

constexpr std::string_view MISSING_FIELD_ERROR =
    "Missing required field (date, amount, or description)";

// The row hashes of the stored transactions. Every staged row asks whether its
// hash is among them, and nearly every answer is no: a table of the hashes'
// fingerprints answers that from one cache line, where the set of texts walks
// to a node elsewhere in memory. Only a fingerprint found is checked against
// the texts.
class RowHashes {
 public:
  void reserve(size_t count) { texts_.reserve(count); }
  void insert(const std::string& hash) { texts_.insert(hash); }

  // Builds the fingerprint table; call once all hashes are in.
  void seal() {
    size_t size = 16;
    while (size < texts_.size() * 2) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (const std::string& text : texts_) {
      const uint64_t print = fingerprint(text);
      size_t i = print & mask_;
      while (slots_[i] != 0 && slots_[i] != print) i = (i + 1) & mask_;
      slots_[i] = print;
    }
  }

  bool contains(std::string_view hash) const {
    if (texts_.empty()) return false;
    if (slots_.empty()) return texts_.contains(hash);  // not sealed
    const uint64_t print = fingerprint(hash);
    for (size_t i = print & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == print) return texts_.contains(hash);
      if (slots_[i] == 0) return false;
    }
  }

 private:
  // Never 0, which marks an empty slot.
  static uint64_t fingerprint(std::string_view text) { return TextHash()(text) | 1; }

  std::unordered_set<std::string, TextHash, std::equal_to<>> texts_;
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

// The row hashes of every stored transaction; an amount that is not a numeral
// as a whole hashes as 0.
RowHashes stored_row_hashes() {
  RowHashes hashes;
  const std::vector<store::CachedTransaction> stored = store::get_all_cached_transactions();
  hashes.reserve(stored.size());
  ImportRowHasher hasher;
  std::string hash;
  for (const store::CachedTransaction& tx : stored) {
    hasher.hash(tx.date, numbers::read_numeral_amount(tx.amount), tx.description, hash);
    hashes.insert(hash);
  }
  hashes.seal();
  return hashes;
}

// The texts of a mapped transaction that the two steps read.
constexpr std::array<std::string_view, 8> MAPPED_KEYS = {
    "amount", "category", "counterparty", "date", "description", "notes", "tags", "tx_type"};
enum class MappedKey : size_t {
  AMOUNT, CATEGORY, COUNTERPARTY, DATE, DESCRIPTION, NOTES, TAGS, TX_TYPE
};

// What a staged row's mapped transaction says; a member that is missing or not
// a string reads as "". Kept between rows, so that a row costs no allocation.
struct StagedImport {
  std::array<std::string, MAPPED_KEYS.size()> mapped;
  const std::string& text(MappedKey key) const { return mapped[static_cast<size_t>(key)]; }
  void read(const store::ImportStagingView& row) { read_staged_string_members(row.mapped_tx_json, MAPPED_KEYS, mapped); }
  bool complete() const {
    return !text(MappedKey::DATE).empty() && !text(MappedKey::AMOUNT).empty() &&
           !text(MappedKey::DESCRIPTION).empty();
  }
};

// The tag names of a tags text into `names`: split at ",", trimmed, empty
// ones and repeats dropped.
void import_tag_names(std::string_view tags, std::vector<std::string>& names) {
  names.clear();
  if (tags.empty()) return;
  for (std::string_view piece : text::split(tags, ",")) {
    const std::string_view name = text::trim(piece);
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.emplace_back(name);
  }
}

// Fills the transaction a complete staged row becomes.
void fill_committed_row(const StagedImport& s, const std::string& account_id, std::string id,
                        store::ImportCommitRow& row) {
  store::CachedTransaction& tx = row.tx;
  tx.id = std::move(id);
  tx.account_id = account_id;
  tx.amount = s.text(MappedKey::AMOUNT);
  tx.date = s.text(MappedKey::DATE);
  tx.description = s.text(MappedKey::DESCRIPTION);
  tx.category = s.text(MappedKey::CATEGORY);
  tx.counterparty = s.text(MappedKey::COUNTERPARTY);
  tx.tx_type = s.text(MappedKey::TX_TYPE);
  tx.status = "posted";
  tx.source_type = "import";
  row.notes = s.text(MappedKey::NOTES);
  import_tag_names(s.text(MappedKey::TAGS), row.tag_names);
}

// The most ids drawn sorted at once (about 80 bytes each); past them the rest
// are drawn as needed.
constexpr int64_t MAX_SORTED_IDS = 2'000'000;

// Ids "imp_" + a version-4 UUID, drawn from the random source a batch at a
// time. The first batch holds one for each row expected (at least), in sorted
// order: the rows then go into the id index one after another instead of all
// over it, which at a million rows is far larger than the page cache.
class ImportIds {
 public:
  explicit ImportIds(int64_t expected) : expected_(expected > 0 ? static_cast<size_t>(expected) : 0) {}

  std::string next() {
    draw();
    return std::move(batch_[used_++]);
  }

  // Draws the next batch when this one is used up.
  void draw() {
    if (used_ == batch_.size()) {
      if (expected_ > 0) {
        batch_ = uuid::v4_many_sorted(std::max(BATCH, expected_), PREFIX);
      } else {
        batch_ = uuid::v4_many(BATCH);
        for (std::string& id : batch_) id.insert(0, PREFIX);
      }
      expected_ = 0;
      used_ = 0;
    }
  }

 private:
  static constexpr size_t BATCH = 4096;
  static constexpr std::string_view PREFIX = "imp_";
  size_t expected_;
  std::vector<std::string> batch_;
  size_t used_ = 0;
};

}  // namespace

Result<json::Value> validate_import_job(const std::string& job_id) {
  const RowHashes stored = stored_row_hashes();
  int32_t valid = 0, duplicates = 0;
  json::Value errors = json::Value::array();
  StagedImport s;
  const size_t read = store::visit_import_staging_rows(job_id, [&](const store::ImportStagingView& row) {
    s.read(row);
    if (!row.problem.empty()) {
      errors.push_back({{"error", std::string(row.problem)}, {"row_no", row.row_no}});
    } else if (!s.complete()) {
      errors.push_back({{"error", std::string(MISSING_FIELD_ERROR)}, {"row_no", row.row_no}});
    } else if (stored.contains(row.normalized_hash)) {
      ++duplicates;
    } else {
      ++valid;
    }
  });
  if (read == 0) return failf("No staging rows for job {}", text::quoted_excerpt(job_id));
  const auto error_count = static_cast<int32_t>(errors.size());
  return json::Value{{"duplicate_count", duplicates},
                     {"error_count", error_count},
                     {"errors", std::move(errors)},
                     {"job_id", job_id},
                     {"valid_count", valid}};
}

Result<json::Value> commit_import_job(const std::string& job_id, const json::Value& options_json) {
  ImportJobLock job_lock(job_id);
  std::string account_id = "import";
  bool skip_duplicates = true;
  if (options_json.is_object()) {
    if (auto account = json::opt_string(options_json, "account_id")) account_id = std::move(*account);
    if (auto skip = json::opt_bool(options_json, "skip_duplicates")) skip_duplicates = *skip;
  }
  // The stored rows are read and hashed while the ids are drawn.
  std::future<RowHashes> hashing = std::async(std::launch::async, stored_row_hashes);
  ImportIds ids(store::import_staging_row_span(job_id, MAX_SORTED_IDS));
  ids.draw();
  const RowHashes stored = hashing.get();
  StagedImport s;
  auto counts = store::write_import_commit(
      job_id, [&](const store::ImportStagingView& staged, store::ImportCommitRow& row) {
        s.read(staged);
        if (!staged.problem.empty() || !s.complete() ||
            (skip_duplicates && stored.contains(staged.normalized_hash))) {
          return false;
        }
        fill_committed_row(s, account_id, ids.next(), row);
        return true;
      });
  if (!counts) return fail(std::move(counts.error()));
  return json::Value{{"committed_count", counts->committed},
                     {"job_id", job_id},
                     {"ok", true},
                     {"skipped_count", counts->skipped}};
}

}  // namespace kiru::ledger
