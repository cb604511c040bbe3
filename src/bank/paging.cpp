// Walks an account's transaction history page by page and turns the new records into store rows.
// The hourly step reads the ids already stored and hands them to the sync loop, which requests a
// page, parses it and filters it by id; the step then converts and upserts what came back. Amounts
// and dates pass through as text and are not parsed here. The walk's state lives in locals, while
// the counter belongs to the caller.
#define LOG_TARGET "kiru::bank::paging"
#include "bank/paging.h"

#include <chrono>
#include <exception>
#include <utility>

#include "bank/perf_lines.h"
#include "common/log.h"
#include "common/time.h"
#include "store/store_error.h"

#define LOG_TARGET "kiru::bank::paging"

namespace kiru::bank {
namespace {

std::string transactions_query(std::string_view account_id, const std::string* from_id) {
  // The first page asks with count=250 alone; later ones add the cursor, for example
  // count=250&from_id=tx_9. Form encoding keeps an id with special characters from breaking the
  // query.
  std::vector<std::pair<std::string, std::string>> query{{"count", std::to_string(PAGE_SIZE)}};
  if (from_id) query.emplace_back("from_id", *from_id);
  return account_path(account_id) + "/transactions?" + platform::http::form_urlencode(query);
}

}  // namespace

std::vector<BankTransaction> parse_bank_transactions(const json::Value& elements,
                                                     std::string_view account_id) {
  std::vector<BankTransaction> out;
  if (!elements.is_array()) return out;
  out.reserve(elements.size());
  for (const json::Value& e : elements) {
    BankTransaction tx;
    tx.id = json::get_string(e, "id");
    tx.amount = json::get_string(e, "amount", "0");
    tx.date = json::get_string(e, "date");
    tx.description = json::get_string(e, "description");
    // Both nested objects are optional: when one is absent, the texts read from it stay empty and
    // the record is still kept.
    if (const json::Value* details = json::find(e, "details")) {
      tx.category = json::get_string(*details, "category");
      if (const json::Value* counterparty = json::find(*details, "counterparty")) {
        tx.counterparty_name = json::get_string(*counterparty, "name");
      }
    }
    tx.type = json::get_string(e, "type");
    tx.status = json::get_string(e, "status");
    tx.account_id = std::string(account_id);
    out.push_back(std::move(tx));
  }
  return out;
}

store::CachedTransaction bank_transaction_to_cache_row(const BankTransaction& tx) {
  store::CachedTransaction row;
  row.id = tx.id;
  row.account_id = tx.account_id;
  row.amount = tx.amount;
  row.date = tx.date;
  row.description = tx.description;
  row.category = tx.category;
  row.counterparty = tx.counterparty_name;
  row.tx_type = tx.type;
  row.status = tx.status;
  row.excluded = false;
  row.merchant_override.clear();
  row.source_type = "teller";
  return row;
}

std::vector<store::CachedTransaction> to_cached_transactions(const std::vector<BankTransaction>& txs) {
  std::vector<store::CachedTransaction> rows;
  rows.reserve(txs.size());
  for (const BankTransaction& tx : txs) rows.push_back(bank_transaction_to_cache_row(tx));
  return rows;
}

Result<std::vector<BankTransaction>> sync_account_transactions(
    const TellerClient& client, std::string_view access_token, std::string_view account_id,
    const std::unordered_set<std::string>& known_ids) {
  const auto start = PerfClock::now();
  std::vector<BankTransaction> collected;
  std::optional<std::string> from_id;
  // Ids served on earlier pages: a server that ignores from_id or serves a page
  // twice must neither duplicate records nor keep the walk going.
  std::unordered_set<std::string> seen;
  size_t page = 0;

  for (;;) {
    ++page;
    const auto page_start = PerfClock::now();
    auto body = teller_get_json(client, access_token,
                                transactions_query(account_id, from_id ? &*from_id : nullptr));
    // Records of earlier pages are dropped with the error on purpose of the stop rule below: if
    // they were stored, the next run could find page one fully known and stop before reaching the
    // older records that failed.
    if (!body) return fail(std::move(body.error()));
    // Tested here because parse_bank_transactions turns a non-array into an empty list, which the
    // loop would take for the end of the history.
    if (!body->is_array()) return fail(decoding_error("expected a JSON array"));
    std::vector<BankTransaction> records = parse_bank_transactions(*body, account_id);
    const std::string page_time = perf_elapsed(page_start);

    // This exit must come before records.back() below, which is undefined on an empty vector.
    if (records.empty()) {
      log::debug(LOG_TARGET, "[Teller][perf] sync {} page {} EMPTY in {}", account_id, page, page_time);
      break;
    }

    size_t fresh = 0;
    for (BankTransaction& tx : records) {
      if (known_ids.contains(tx.id) || seen.contains(tx.id)) continue;
      ++fresh;
      // Copied, not moved: the page's own record is still needed for the cursor and for the seen
      // ids.
      collected.push_back(tx);
    }
    const size_t fetched = records.size();
    // The cursor is the page's last id, known or not, and must be read before the next loop moves
    // the ids out.
    from_id = records.back().id;
    for (BankTransaction& tx : records) seen.insert(std::move(tx.id));

    log::debug(LOG_TARGET, "[Teller][perf] sync {} page {} fetched={} new={} fetch_time={}", account_id,
                  page, fetched, fresh, page_time);
    // A full page of 250 with 3 new records leads to another request; a full page with none new,
    // or a page of 120, ends the walk.
    if (fresh == 0 || fetched < PAGE_SIZE) break;
  }

  log::debug(LOG_TARGET, "[Teller][perf] sync {} DONE in {}, {} pages, {} new txns", account_id,
                perf_elapsed(start), page, collected.size());
  return collected;
}

void hourly_sync_account(std::string_view account_id, std::string_view access_token,
                         const TellerClient& client, std::atomic<uint64_t>& counter) {
  // Only StoreError is caught here; another exception type would pass through to the caller.
  try {
    const auto known_ids = store::get_account_tx_ids(account_id);
    auto records = sync_account_transactions(client, access_token, account_id, known_ids);
    if (!records) {
      log::warn(LOG_TARGET, "[Timer] Failed to sync {}: {}", account_id, records.error());
      return;
    }
    // With nothing new, neither the counter nor the store is touched.
    if (records->empty()) return;
    auto rows = to_cached_transactions(*records);
    counter.fetch_add(rows.size());
    store::upsert_transactions(rows);
  } catch (const store::StoreError& e) {
    // A damaged store file: this account's step ends like a failed fetch.
    log::warn(LOG_TARGET, "[Timer] Failed to sync {}: {}", account_id, e.what());
  }
}

}  // namespace kiru::bank

#undef LOG_TARGET
