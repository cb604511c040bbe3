#include "analysis/smart_analysis.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "analysis/classified_snapshot.h"
#include "analysis/concurrent_dump.h"
#include "analysis/delta_intelligence.h"
#include "analysis/kept_descriptions.h"
#include "analysis/planner_lists.h"
#include "analytics/bank_fees.h"
#include "analytics/category_spending.h"
#include "analytics/distinct_merchant_names.h"
#include "analytics/drip_spending.h"
#include "analytics/duplicate_services.h"
#include "analytics/intelligence_rows.h"
#include "analytics/money_text.h"
#include "analytics/monthly_summaries.h"
#include "analytics/price_hikes.h"
#include "analytics/recurring_charges.h"
#include "analytics/suspicious_charges.h"
#include "analytics/tx_members.h"
#include "bank/records.h"
#include "categorize/categorizer.h"
#include "common/log.h"
#include "common/numbers.h"
#include "intel/classify.h"
#include "merchants/match.h"
#include "merchants/merchant_store.h"
#include "merchants/recurring_lookup.h"
#include "platform/heap_release.h"
#include "store/accounts.h"
#include "store/cached_results.h"
#include "store/cached_transactions.h"
#include "store/connection.h"
#include "store/fingerprint.h"
#include "store/intelligence.h"
#include "store/kept_reads.h"
#include "store/manual_income.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::analysis::smart_analysis"

namespace kiru::analysis {

namespace {

// Held for a whole run: overlapping runs would send the same names to the model,
// store each learned merchant twice and ask the categoriser twice.
std::mutex& analysis_run_mutex() {
  static std::mutex m;
  return m;
}

// What a run leaves behind once it has answered, but for the snapshot and the
// rows it views.
struct RunLeftovers {
  std::vector<analytics::RecordFields> rows;
  std::shared_ptr<const store::TxIntelligenceMap> intel;
  SnapshotNames names;
  json::Value result;
  merchants::MerchantStore::DescriptionMatches matched;
};

std::string text_member(const json::Value& obj, std::string_view key) {
  return json::get_string(obj, key, "");
}

// `names` as a debug list: ["A", "B"].
std::string quoted_list(std::span<const std::string> names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// Sends the names the merchant pass did not resolve to the model and appends
// what it learns. Returns the number of profiles learned (0: the store is as it was).
size_t teach_merchants(size_t scanned, std::span<const std::string> unknown) {
  log::debug(LOG_TARGET, "[MerchantIntel] {} txns scanned, {} unique unknowns", scanned, unknown.size());
  if (unknown.empty()) {
    log::debug(LOG_TARGET, "[MerchantIntel] All merchants already in seed — skipping LLM");
    return 0;
  }
  log::debug(LOG_TARGET, "[MerchantIntel] Sending {} merchants to LLM: {}", unknown.size(),
             quoted_list(unknown.first(std::min<size_t>(unknown.size(), 10))));
  const merchants::MerchantProfileMap learned = intel::classify_merchants_with_llm(unknown);
  log::debug(LOG_TARGET, "[MerchantIntel] LLM classified {} of {} merchants", learned.size(), unknown.size());
  merchants::append_merchant_profiles(learned);
  return learned.size();
}

// The "description" text of each record ("" when missing or not a text).
std::vector<std::string_view> record_descriptions(std::span<const AnalysisTransaction> rows) {
  std::vector<std::string_view> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(analytics::tx_text(row, "description"));
  return out;
}

double number_or_zero(const json::Value& obj, std::string_view key) {
  return json::get_number(obj, key, 0.0);
}

json::Value finite_number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

const json::Value& member_or_null(const json::Value& obj, std::string_view key) {
  static const json::Value NONE;
  const json::Value* m = json::find(obj, key);
  return m != nullptr ? *m : NONE;
}

double money_member(const json::Value& obj, std::string_view key) {
  const json::Value* m = json::find(obj, key);
  return analytics::parse_money_text(m != nullptr && m->is_string()
                                         ? std::optional<std::string_view>(m->get_ref<const std::string&>())
                                         : std::optional<std::string_view>("0"));
}

json::Value planner_summary(const json::Value& totals, const MonthlyAverages& averages,
                            size_t stream_count, const json::Value& recurring) {
  const json::Value& recurring_summary = member_or_null(recurring, "summary");
  return {
      {"avg_expense", finite_number(averages.expense)},
      {"avg_revenue", finite_number(averages.revenue)},
      {"estimated_free_cash", finite_number(number_or_zero(totals, "estimated_free_cash"))},
      {"income_source_count", static_cast<uint64_t>(stream_count)},
      {"recurring_count", json::opt_uint(recurring_summary, "count").value_or(0)},
      {"total_monthly_income", finite_number(number_or_zero(totals, "monthly_income_total"))},
      {"total_monthly_recurring", finite_number(number_or_zero(totals, "monthly_recurring_total"))},
      {"total_monthly_subscriptions", finite_number(number_or_zero(totals, "monthly_subscription_total"))},
      {"total_variable_spend", finite_number(number_or_zero(totals, "variable_spend_total"))},
  };
}

void warn_unless_saved(const Status& saved) {
  if (!saved) log::warn(LOG_TARGET, "[Scanner] Failed to cache analysis result: {}", saved.error());
}

void warn_unless_snapshot_saved(const Status& saved) {
  if (!saved) log::warn(LOG_TARGET, "[Planner] Failed to persist classified snapshot: {}", saved.error());
}

// The snapshot's text with its metadata stamped with the intelligence revision
// the delta step left (the whole text again when it had no metadata member).
std::string stamped_snapshot_text(TypedSnapshot& snapshot, TypedSnapshot::Text text,
                                  const std::string& intelligence_revision) {
  json::Value& metadata = snapshot.doc["metadata"];
  const bool had_metadata = text.metadata_at != std::string::npos;
  metadata["intelligence_revision"] = intelligence_revision;
  if (!had_metadata) return snapshot.text();
  text.restamp_metadata(metadata);
  return std::move(text.text);
}

void log_hit() {
  log::info(LOG_TARGET, "[Scanner] Returning cached analysis (tx fingerprint + merchant revision unchanged)");
}

enum class Answer { value, text };
struct RunAnswer {
  json::Value value;
  std::string text;
};

// What the analysis's cache key is made of.
struct KeyParts {
  std::string transactions;
  std::string merchants;
  std::string intelligence;
  std::string income;

  static KeyParts read() {
    return {store::compute_tx_fingerprint(), merchants::merchant_revision(), store::compute_intelligence_fingerprint(),
            store::compute_income_sources_fingerprint()};
  }
  std::string key() const {
    return store::cache_key_of({transactions, merchants, intelligence, income, categorize::categorizer_version()});
  }
  bool operator==(const KeyParts&) const = default;
};

// The run itself, under the run mutex: the result as a value or as its JSON text.
// Every process runs the same steps in the same order; what is kept for a later
// call is the kept reads' affair (store/kept_reads.h).
// `at_start` is read first: a stored result exists only for a key whose
// transaction fingerprint counted transactions, so a hit needs no loading of
// them. An empty key (a fingerprint that could not be read) is not saved.
// Rows without a category are categorised before anything reads the categories,
// so that the first run over them answers as every later one does; the answer is
// then stored under the key of the store with their rows, when nothing but this
// run changed the store meanwhile.
Result<RunAnswer> run_locked(const KeyParts& at_start, Answer want) {
  std::string cache_key = at_start.key();
  std::shared_ptr<const std::vector<store::CachedTransaction>> kept_txs = store::ensure_cached_shared();
  const std::vector<store::CachedTransaction>& txs = *kept_txs;
  if (txs.empty()) return fail(std::string(NO_TRANSACTIONS_ERROR));
  platform::between_steps();
  log::info(LOG_TARGET, "[Scanner] Cache miss — running full analysis");

  const auto enrollments = bank::load_enrollments();
  const std::vector<json::Value> cached_accounts = store::get_cached_accounts();
  const AccountTable accounts =
      build_account_table(enrollments ? std::span<const bank::TellerEnrollment>(*enrollments)
                                      : std::span<const bank::TellerEnrollment>(),
                          cached_accounts);

  // The stored intelligence is read while the records are made and the names
  // cleaned: those read no table of the store.
  std::future<std::shared_ptr<const store::TxIntelligenceMap>> intel_read =
      std::async(std::launch::async, [] { return store::kept_tx_intelligence_map(); });
  // The records view the loaded rows (whose categories the load read from the
  // same intelligence) and the account table: no text is copied.
  std::vector<analytics::RecordFields> rows(txs.size());
  fill_analysis_fields(txs, accounts, UNKNOWN_ACCOUNT_TYPE, rows);
  // Each record's stored intelligence, looked up once: the snapshot, the monthly
  // summaries and the delta step read it.
  std::future<std::pair<std::shared_ptr<const store::TxIntelligenceMap>, analytics::IntelligenceRows>> intel_rows_run =
      std::async(std::launch::async, [&intel_read, &rows] {
        std::shared_ptr<const store::TxIntelligenceMap> map = intel_read.get();
        analytics::IntelligenceRows found = analytics::intelligence_rows_of(rows, *map);
        return std::pair{std::move(map), std::move(found)};
      });
  // One state of the merchant store serves the whole run: its tens of thousands
  // of look-ups need not each check the file.
  const merchants::MerchantStorePin merchants_pinned;
  const auto lookup = merchants::recurring_profile_lookup();
  const std::span<const analytics::RecordFields> all(rows);
  // Each distinct description is cleaned once, for the matching, the recurring
  // charges, the detectors that group by name and the delta step's merchant keys.
  std::shared_ptr<const analytics::CleanedDescriptions> cleaned_descriptions = kept_cleaned_descriptions(kept_txs);
  auto intel_read_rows = intel_rows_run.get();
  std::shared_ptr<const store::TxIntelligenceMap> stored_intel = std::move(intel_read_rows.first);
  // The stored rows as loaded, for the delta step; `intel_rows` gets the new rows' too.
  const analytics::IntelligenceRows loaded_rows = std::move(intel_read_rows.second);
  bool all_categorised = true;
  for (size_t i = 0; i < rows.size() && all_categorised; ++i) {
    all_categorised = loaded_rows[i] != nullptr || rows[i].id.empty();
  }

  // The detectors read the rows and their categories only, and log nothing: they
  // run on threads of their own (never the shared pool, which the run mutex's
  // holder must not wait on) once every row has its category. The recurring
  // charges, the longest of them, which the snapshot reads, start first: beside
  // the matching when each row had its category already. They read the merchant
  // store, so they start again if the model teaches it something. The others
  // start once the snapshot is made, so that neither they nor what they make are
  // held while it is.
  const auto detect_recurring = [&all, &lookup, &kept_txs, &cleaned_descriptions] {
    return std::async(std::launch::async, [&all, &lookup, &kept_txs, &cleaned_descriptions] {
      const auto known = kept_recurring_descriptions(kept_txs);
      return analytics::detect_recurring_charges(all, lookup, known.get(), cleaned_descriptions.get());
    });
  };
  const auto detect = [&all](json::Value (*detector)(std::span<const analytics::RecordFields>)) {
    return std::async(std::launch::async, detector, all);
  };
  const auto detect_by_name = [&all, &cleaned_descriptions](
      json::Value (*detector)(std::span<const analytics::RecordFields>, const analytics::CleanedDescriptions&)) {
    return std::async(std::launch::async, detector, all, std::cref(*cleaned_descriptions));
  };
  std::future<json::Value> recurring_run, suspicious_run, spending_run, price_hikes_run, drip_run, fees_run;
  if (all_categorised) recurring_run = detect_recurring();
  merchants::MerchantStore::DescriptionMatches matched = merchants::match_merchant_descriptions(cleaned_descriptions);
  log::info(LOG_TARGET, "[Scanner] Analyzing {} transactions across {} accounts", txs.size(), accounts.size());
  // One matching finds the unknown names and the profiles; the profiles are
  // matched again only when the model taught the store something.
  KeyParts expected = at_start;
  json::Value profiles;
  if (teach_merchants(txs.size(), matched.unresolved) == 0) {
    profiles = std::move(matched.profiles);
  } else {
    expected.merchants = merchants::merchant_revision();
    profiles = merchants::match_merchant_descriptions(matched.cleaned).profiles;
    if (recurring_run.valid()) {
      recurring_run.wait();
      recurring_run = detect_recurring();
    }
  }
  std::vector<std::string>().swap(matched.unresolved);  // the model has had them
  // The rows without a category get theirs before anything reads them (after the
  // model's lesson, which decides some), the rows' records and intelligence rows
  // pointing at them; their flow class waits for the lists.
  platform::between_steps();
  NewRows fresh = categorize_new_rows(all, *stored_intel, &loaded_rows, matched.cleaned.get());
  std::vector<store::TxClassification> fresh_classes;
  analytics::IntelligenceRows merged_rows;
  if (!fresh.empty()) {
    fresh_classes.reserve(fresh.rows.size());
    merged_rows = loaded_rows;
    for (size_t k = 0; k < fresh.rows.size(); ++k) {
      fresh_classes.emplace_back(fresh.rows[k]);
      const store::TxClassification& row = fresh_classes.back();
      const size_t at = fresh.positions[k];
      merged_rows[at] = &row;
      rows[at].category = row.category.empty() ? std::string_view(categorize::UNCATEGORIZED) : row.category.view();
    }
  }
  const analytics::IntelligenceRows& intel_rows = fresh.empty() ? loaded_rows : merged_rows;
  if (!recurring_run.valid()) recurring_run = detect_recurring();

  // The monthly summaries beside the recurring charges.
  std::future<json::Value> months_run = std::async(
      std::launch::async, [&all, &intel_rows] { return analytics::build_monthly_summaries(all, intel_rows); });

  // The income sources and the snapshot's names need the profiles alone: they
  // are worked out side by side while the recurring report, which the snapshot
  // also needs, is made.
  std::future<IncomeSources> income_run =
      std::async(std::launch::async, [&rows, &profiles] { return collect_income_sources(rows, profiles); });
  SnapshotNames names = prepare_snapshot_names(rows, profiles, matched.cleaned.get());
  IncomeSources income = income_run.get();
  json::Value recurring = recurring_run.get();
  platform::between_steps();
  std::future<json::Value> duplicates_run = std::async(
      std::launch::async, [&] { return analytics::detect_duplicate_services(all, &recurring, lookup); });
  analytics::ReportItems recurring_list = build_active_recurring_list(recurring, profiles);

  // Shared with the write behind the answer, which writes its text.
  const auto snapshot = std::make_shared<TypedSnapshot>(
      classify_snapshot(rows, profiles, income.items, recurring_list, *stored_intel, names, &intel_rows));
  const json::Value totals = member_or_null(snapshot->doc, "totals");
  platform::between_steps();
  // The profiles, most of the result's text, are written on a thread of their
  // own once the snapshot has read them, beside the other detectors.
  std::future<std::string> profiles_text =
      std::async(std::launch::async, [&profiles] { return json::dump(profiles); });
  suspicious_run = detect_by_name(analytics::detect_suspicious_charges);
  spending_run = detect(analytics::spending_by_category);
  price_hikes_run = detect_by_name(analytics::detect_price_hikes);
  drip_run = detect_by_name(analytics::detect_drip_spending);
  fees_run = detect(analytics::detect_bank_fees);
  // A caller that wants text has the profiles in their text: they go once the
  // snapshot has read them. Tens of thousands of profile objects take a while to
  // free: a thread frees them.
  std::string written_profiles;
  std::future<void> profiles_let_go;
  if (want == Answer::text) {
    written_profiles = profiles_text.get();
    profiles_let_go = std::async(std::launch::async, [read = std::move(profiles)]() mutable { read = {}; });
    profiles = json::Value();
  }
  // Every detector is done (or has failed) before anything is written.
  json::Value suspicious = suspicious_run.get();
  json::Value spending = spending_run.get();
  json::Value price_hikes = price_hikes_run.get();
  json::Value drip = drip_run.get();
  json::Value fees = fees_run.get();
  json::Value duplicates = duplicates_run.get();
  json::Value months = months_run.get();
  platform::between_steps();

  // The new rows' flow class reads the lists; the store is checked first, so
  // that the answer is filed under the key of the store it read.
  const bool filed_after_write = !fresh.empty() && KeyParts::read() == expected;
  DeltaRows delta = write_delta_intelligence(rows, *stored_intel, std::move(fresh), income.items, recurring_list,
                                             snapshot->doc, &loaded_rows, matched.cleaned.get());
  // Only the detectors and the delta step read the cleaned names (the kept reads
  // hold their own).
  cleaned_descriptions.reset();
  matched.cleaned.reset();
  const std::string intelligence_revision = store::compute_intelligence_fingerprint();
  // A snapshot whose fingerprints could not be read could never be current.
  std::string snapshot_fingerprint = store::compute_tx_fingerprint();
  if (intelligence_revision.empty()) snapshot_fingerprint.clear();
  if (filed_after_write && delta.left_out == 0) {
    cache_key = KeyParts{snapshot_fingerprint, expected.merchants, intelligence_revision, expected.income}.key();
  }
  apply_manual_income_to_months(months,
                                analytics::sum_monthly_equivalents(store::list_manual_income_sources()));
  const MonthlyAverages averages = monthly_averages(months);

  json::Value result = json::Value::object();
  result["avg_expense"] = finite_number(averages.expense);
  result["avg_revenue"] = finite_number(averages.revenue);
  result["summary"] = {
      {"new_transactions_classified", static_cast<uint64_t>(delta.new_rows)},
      {"potential_annual_savings", potential_annual_savings(recurring, fees, drip)},
      {"transaction_count", static_cast<uint64_t>(rows.size())},
  };
  result["planner"] = {
      {"income_sources", std::move(income.items)},
      {"recurring_charges", std::move(recurring_list)},
      {"summary", planner_summary(totals, averages, income.stream_count, recurring)},
  };
  result["drip_spending"] = std::move(drip);
  result["duplicates"] = std::move(duplicates);
  result["fees"] = std::move(fees);
  if (profiles_text.valid()) written_profiles = profiles_text.get();
  result["merchant_profiles"] = std::move(profiles);
  result["monthly_summaries"] = std::move(months);
  result["price_hikes"] = std::move(price_hikes);
  result["recurring"] = std::move(recurring);
  result["spending"] = std::move(spending);
  result["suspicious"] = std::move(suspicious);

  // Written as text once: the stored payload, and the answer of a caller that
  // wants text.
  const WrittenMember written[] = {{"merchant_profiles", &written_profiles}};
  std::string result_text = dump_concurrently(result, written);
  RunAnswer answer;
  if (want == Answer::text) answer.text = result_text;
  if (want == Answer::value) answer.value = std::move(result);
  // The answer goes before the snapshot and the result are stored: the store's
  // lock is taken first, so whatever comes next finds them stored. What only the
  // answer needed goes before the snapshot's text (many megabytes) is written;
  // the rows it views stay with it.
  auto leftovers = std::make_shared<std::unique_ptr<RunLeftovers>>(std::make_unique<RunLeftovers>(
      RunLeftovers{std::move(rows), std::move(stored_intel), std::move(names), std::move(result), std::move(matched)}));
  store::write_behind([snapshot, kept_txs, leftovers, intelligence_revision, snapshot_fingerprint, cache_key,
                       result_text = std::move(result_text)](store::CacheDbGuard& guard) {
    leftovers->reset();
    if (!snapshot_fingerprint.empty()) {
      const std::string text = stamped_snapshot_text(*snapshot, snapshot->marked_text(), intelligence_revision);
      warn_unless_snapshot_saved(store::save_classified_snapshot_text(guard, snapshot_fingerprint, text));
    }
    warn_unless_saved(store::save_cached_analysis_text(guard, cache_key, result_text));
    // The snapshot's many small blocks are the last to go.
    platform::free_later(snapshot);
  });
  if (profiles_let_go.valid()) profiles_let_go.get();
  return answer;
}

}  // namespace

std::string smart_analysis_cache_key() { return KeyParts::read().key(); }

AccountTable build_account_table(std::span<const bank::TellerEnrollment> enrollments,
                                 std::span<const json::Value> cached_accounts) {
  AccountTable table;
  for (const auto& enrollment : enrollments) {
    for (const auto& account : enrollment.accounts) {
      table[account.id] = {account.name, account.last_four, account.type, enrollment.institution_name};
    }
  }
  for (const auto& account : cached_accounts) {
    const std::string id = text_member(account, "id");
    if (id.empty()) continue;
    table[id] = {text_member(account, "name"), text_member(account, "last_four"),
                 text_member(account, "type"), text_member(account, "institution")};
  }
  return table;
}

std::vector<std::string> unknown_merchant_names(std::span<const AnalysisTransaction> rows) {
  return unknown_merchant_names(record_descriptions(rows));
}

std::vector<std::string> unknown_merchant_names(std::span<const std::string_view> descriptions) {
  std::vector<std::string> names = analytics::distinct_merchant_names(descriptions);
  auto matches = merchants::MerchantStore::instance().read(
      [&](const merchants::MerchantStoreData& data) { return merchants::match_merchants(data, names, 4); });
  std::vector<std::string> unknown;
  for (size_t i = 0; i < names.size() && i < matches.size(); ++i) {
    if (matches[i].match_method == merchants::MatchMethod::Unresolved) unknown.push_back(std::move(names[i]));
  }
  return unknown;
}

size_t learn_unknown_merchants(std::span<const AnalysisTransaction> rows) {
  return learn_unknown_merchants(record_descriptions(rows));
}

size_t learn_unknown_merchants(std::span<const std::string_view> descriptions) {
  merchants::load_merchant_store();
  const std::vector<std::string> unknown = unknown_merchant_names(descriptions);
  teach_merchants(descriptions.size(), unknown);
  return unknown.size();
}

void apply_manual_income_to_months(json::Value& months, double manual_monthly) {
  if (!(manual_monthly > 0.0) || !months.is_object()) return;
  for (auto& [month, record] : months.items()) {
    if (!record.is_object()) continue;
    const double income = number_or_zero(record, "income") + manual_monthly;
    const double expenses = number_or_zero(record, "expenses");
    record["income"] = numbers::round_cents(income);
    record["net"] = numbers::round_cents(income - expenses);
    if (income > 0.0) {
      const double rate = (income - expenses) / income * 100.0;
      record["savings_rate"] = std::isfinite(rate) ? numbers::saturating_i64(std::round(rate)) : int64_t{0};
    } else {
      record["savings_rate"] = nullptr;
    }
  }
}

MonthlyAverages monthly_averages(const json::Value& months) {
  if (!months.is_object() || months.empty()) return {};
  const auto n = static_cast<double>(months.size());
  return {numbers::round_cents(analytics::sum_monthly_income(months) / n),
          numbers::round_cents(analytics::sum_monthly_expenses(months) / n)};
}

std::string potential_annual_savings(const json::Value& recurring, const json::Value& fees,
                                     const json::Value& drip) {
  double total = 0.0;
  const json::Value* charges = json::find(recurring, "recurring_charges");
  if (charges != nullptr && charges->is_array()) {
    for (const auto& charge : *charges) {
      const json::Value* cancellable = json::find(charge, "cancellable");
      if (cancellable != nullptr && cancellable->is_boolean() && cancellable->get<bool>()) {
        total += money_member(charge, "annual_cost");
      }
    }
  }
  total += money_member(member_or_null(fees, "summary"), "total_amount");
  total += money_member(member_or_null(drip, "summary"), "total_annual");
  return analytics::format_dollars(total);
}

Result<json::Value> run_smart_analysis() {
  std::lock_guard lock(analysis_run_mutex());
  const KeyParts parts = KeyParts::read();
  if (auto cached = store::get_cached_analysis(parts.key())) {
    log_hit();
    return std::move(*cached);
  }
  Result<RunAnswer> answer = run_locked(parts, Answer::value);
  if (!answer) return fail(std::move(answer.error()));
  return std::move(answer->value);
}

namespace {

// A run that failed, carried out of the kept answer's load (nothing is kept then).
struct RunFailed {
  std::string message;
};

// The answer's text with the key it was worked out for: a hit hands out the
// bytes as written. It follows every commit, the result's own store among them,
// so the first hit after a run reads the stored text once.
store::KeptRead<std::string, std::string> g_kept_answer;

}  // namespace

Result<std::string> run_smart_analysis_text() {
  std::lock_guard lock(analysis_run_mutex());
  const KeyParts parts = KeyParts::read();
  const std::string cache_key = parts.key();
  if (cache_key.empty()) {
    Result<RunAnswer> answer = run_locked(parts, Answer::text);
    if (!answer) return fail(std::move(answer.error()));
    return std::move(answer->text);
  }
  bool hit = true;
  try {
    const std::shared_ptr<const std::string> text = g_kept_answer.get(cache_key, [&parts, &cache_key, &hit] {
      if (auto stored = store::get_cached_analysis_text(cache_key)) return std::move(*stored);
      hit = false;
      Result<RunAnswer> answer = run_locked(parts, Answer::text);
      if (!answer) throw RunFailed{std::move(answer.error())};
      return std::move(answer->text);
    });
    if (hit) log_hit();
    return *text;
  } catch (RunFailed& failed) {
    return fail(std::move(failed.message));
  }
}

}  // namespace kiru::analysis

#undef LOG_TARGET
