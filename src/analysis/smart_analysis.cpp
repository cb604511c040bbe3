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
  // Rows the delta step categorised for the first time: the lists were built
  // before they had a category.
  size_t newly_classified = 0;
};

// The run itself, under the run mutex: the result as a value or as its JSON text.
// Every process runs the same steps in the same order; what is kept for a later
// call is the kept reads' affair (store/kept_reads.h).
// `cache_key` is taken first: a stored result exists only for a key whose
// transaction fingerprint counted transactions, so a hit needs no loading of
// them. An empty key (a fingerprint that could not be read) is not saved.
// Whether a run that categorised `newly_classified` rows runs once more, so that
// the lists read their categories: only a first run does, and only the second
// run's answer is stored.
bool runs_again(size_t classified_before, size_t newly_classified) {
  return classified_before == 0 && newly_classified > 0;
}

// `classified_before`: rows a run just before this one categorised, counted in
// this answer's summary.
Result<RunAnswer> run_locked(const std::string& cache_key, Answer want, size_t classified_before = 0) {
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
  // matched: those read no table of the store. It is copied only to add what the
  // run writes.
  std::future<std::shared_ptr<const store::TxIntelligenceMap>> intel_read =
      std::async(std::launch::async, [] { return store::kept_tx_intelligence_map(); });
  // The records view the loaded rows (whose categories the load read from the
  // same intelligence) and the account table: no text is copied.
  std::vector<analytics::RecordFields> rows(txs.size());
  fill_analysis_fields(txs, accounts, UNKNOWN_ACCOUNT_TYPE, rows);
  // Each record's stored intelligence, looked up once while the names are matched:
  // the snapshot, the monthly summaries and the delta step read it.
  std::future<std::pair<std::shared_ptr<const store::TxIntelligenceMap>, analytics::IntelligenceRows>> intel_rows_run =
      std::async(std::launch::async, [&intel_read, &rows] {
        std::shared_ptr<const store::TxIntelligenceMap> map = intel_read.get();
        analytics::IntelligenceRows found = analytics::intelligence_rows_of(rows, *map);
        return std::pair{std::move(map), std::move(found)};
      });
  // One state of the merchant store serves the whole run: its tens of thousands
  // of look-ups need not each check the file.
  const merchants::MerchantStorePin merchants_pinned;
  // The detectors read the rows only and log nothing: they run on threads of
  // their own (never the shared pool, which the run mutex's holder must not wait
  // on) while this thread matches the names and builds the planner lists. The
  // recurring charges, the longest of them, start first; they read the merchant
  // store, so they start again if the model teaches it something.
  const auto lookup = merchants::recurring_profile_lookup();
  const std::span<const analytics::RecordFields> all(rows);
  // Each distinct description is cleaned once, for the matching, the recurring
  // charges and the detectors that group by name.
  std::shared_ptr<const analytics::CleanedDescriptions> cleaned_descriptions = kept_cleaned_descriptions(kept_txs);
  const auto detect_recurring = [&all, &lookup, &kept_txs, &cleaned_descriptions] {
    return std::async(std::launch::async, [&all, &lookup, &kept_txs, &cleaned_descriptions] {
      const auto known = kept_recurring_descriptions(kept_txs);
      return analytics::detect_recurring_charges(all, lookup, known.get(), cleaned_descriptions.get());
    });
  };
  std::future<json::Value> recurring_run = detect_recurring();
  const auto detect = [&all](json::Value (*detector)(std::span<const analytics::RecordFields>)) {
    return std::async(std::launch::async, detector, all);
  };
  const auto detect_by_name = [&all, &cleaned_descriptions](
      json::Value (*detector)(std::span<const analytics::RecordFields>, const analytics::CleanedDescriptions&)) {
    return std::async(std::launch::async, detector, all, std::cref(*cleaned_descriptions));
  };
  // The other detectors read the rows and the cleaned names alone: they run
  // beside the matching.
  std::future<json::Value> suspicious_run = detect_by_name(analytics::detect_suspicious_charges);
  std::future<json::Value> spending_run = detect(analytics::spending_by_category);
  std::future<json::Value> price_hikes_run = detect_by_name(analytics::detect_price_hikes);
  std::future<json::Value> drip_run = detect_by_name(analytics::detect_drip_spending);
  std::future<json::Value> fees_run = detect(analytics::detect_bank_fees);
  merchants::MerchantStore::DescriptionMatches matched = merchants::match_merchant_descriptions(cleaned_descriptions);
  auto intel_read_rows = intel_rows_run.get();
  std::shared_ptr<const store::TxIntelligenceMap> stored_intel = std::move(intel_read_rows.first);
  const analytics::IntelligenceRows intel_rows = std::move(intel_read_rows.second);
  log::info(LOG_TARGET, "[Scanner] Analyzing {} transactions across {} accounts", txs.size(), accounts.size());
  // One matching finds the unknown names and the profiles; the profiles are
  // matched again only when the model taught the store something.
  json::Value profiles;
  if (teach_merchants(txs.size(), matched.unresolved) == 0) {
    profiles = std::move(matched.profiles);
  } else {
    profiles = merchants::match_merchant_descriptions(matched.cleaned).profiles;
    recurring_run.wait();
    recurring_run = detect_recurring();
  }
  std::vector<std::string>().swap(matched.unresolved);  // the model has had them
  // The profiles, most of the result's text, are written on a thread of their
  // own while the rest is worked out; until then they are only read.
  std::future<std::string> profiles_text =
      std::async(std::launch::async, [&profiles] { return json::dump(profiles); });

  // The monthly summaries from the stored intelligence, beside the detectors:
  // they are the run's own when the delta step writes nothing (the state after
  // a sync), and are built again from the merged rows when it writes some.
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
  // A caller that wants text has the profiles in their text: they go once the
  // snapshot has read them. Tens of thousands of profile objects take a while to
  // free: a thread frees them.
  std::string written_profiles;
  std::future<void> profiles_let_go;
  if (want == Answer::text) {
    written_profiles = profiles_text.get();
    profiles_let_go = std::async(std::launch::async, [read = std::move(profiles)]() mutable { read = {}; });
    profiles = json::Value();
    // A delta step that classifies a large share of the rows (the first
    // analysis after an import) needs their room at once.
    const auto unclassified = static_cast<size_t>(std::count(intel_rows.begin(), intel_rows.end(), nullptr));
    if (unclassified > intel_rows.size() / 4) profiles_let_go.get();
  }
  // Every detector is done (or has failed) before anything is written.
  json::Value suspicious = suspicious_run.get();
  json::Value spending = spending_run.get();
  json::Value price_hikes = price_hikes_run.get();
  json::Value drip = drip_run.get();
  json::Value fees = fees_run.get();
  json::Value duplicates = duplicates_run.get();
  platform::between_steps();

  // The delta step keys and categorises new rows by the names cleaned above.
  DeltaRows delta = write_delta_intelligence(rows, *stored_intel, income.items, recurring_list, snapshot->doc,
                                             &intel_rows, cleaned_descriptions.get());
  // Nothing after reads the cleaned names (the kept reads hold their own).
  cleaned_descriptions.reset();
  matched.cleaned.reset();
  const std::string intelligence_revision = store::compute_intelligence_fingerprint();
  // A snapshot whose fingerprints could not be read could never be current.
  std::string snapshot_fingerprint = store::compute_tx_fingerprint();
  if (intelligence_revision.empty()) snapshot_fingerprint.clear();
  json::Value months = months_run.get();
  if (!delta.written.empty()) {
    auto merged = std::make_shared<store::TxIntelligenceMap>(*stored_intel);
    for (auto& row : delta.written) merged->insert_or_assign(std::move(row.tx_id), store::TxClassification(row));
    std::vector<store::TxIntelligence>().swap(delta.written);  // rows moved out: only the list is left
    stored_intel = std::move(merged);
    // The spending section reads the categories the monthly summaries read: those
    // this run wrote, not the ones the rows were built with.
    set_field_categories(txs, *stored_intel, rows);
    months = analytics::build_monthly_summaries(rows, *stored_intel);
    spending = analytics::spending_by_category(rows);
  }
  apply_manual_income_to_months(months,
                                analytics::sum_monthly_equivalents(store::list_manual_income_sources()));
  const MonthlyAverages averages = monthly_averages(months);

  json::Value result = json::Value::object();
  result["avg_expense"] = finite_number(averages.expense);
  result["avg_revenue"] = finite_number(averages.revenue);
  result["summary"] = {
      {"new_transactions_classified", static_cast<uint64_t>(delta.new_rows + classified_before)},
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
  answer.newly_classified = delta.new_rows;
  if (want == Answer::text) answer.text = result_text;
  if (want == Answer::value) answer.value = std::move(result);
  // The answer goes before the snapshot and the result are stored: the store's
  // lock is taken first, so whatever comes next finds them stored. What only the
  // answer needed goes before the snapshot's text (many megabytes) is written;
  // the rows it views stay with it.
  auto leftovers = std::make_shared<std::unique_ptr<RunLeftovers>>(std::make_unique<RunLeftovers>(
      RunLeftovers{std::move(rows), std::move(stored_intel), std::move(names), std::move(result), std::move(matched)}));
  if (runs_again(classified_before, delta.new_rows)) {
    platform::free_later(leftovers);
    platform::free_later(snapshot);
    if (profiles_let_go.valid()) profiles_let_go.get();
    return answer;
  }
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

std::string smart_analysis_cache_key() {
  return store::cache_key_of({store::compute_tx_fingerprint(), merchants::merchant_revision(),
                              store::compute_intelligence_fingerprint(),
                              store::compute_income_sources_fingerprint(), categorize::categorizer_version()});
}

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

// The run, once more when it categorised rows that had no category yet: the
// planner's lists and the detectors then read the categories, and the first
// analysis after an import answers as every later one does.
Result<RunAnswer> run_with_categories(const std::string& cache_key, Answer want) {
  Result<RunAnswer> answer = run_locked(cache_key, want);
  if (!answer || !runs_again(0, answer->newly_classified)) return answer;
  // The categories just written are part of the key.
  return run_locked(smart_analysis_cache_key(), want, answer->newly_classified);
}

Result<json::Value> run_smart_analysis() {
  std::lock_guard lock(analysis_run_mutex());
  const std::string cache_key = smart_analysis_cache_key();
  if (auto cached = store::get_cached_analysis(cache_key)) {
    log_hit();
    return std::move(*cached);
  }
  Result<RunAnswer> answer = run_with_categories(cache_key, Answer::value);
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
  const std::string cache_key = smart_analysis_cache_key();
  if (cache_key.empty()) {
    Result<RunAnswer> answer = run_with_categories(cache_key, Answer::text);
    if (!answer) return fail(std::move(answer.error()));
    return std::move(answer->text);
  }
  bool hit = true;
  try {
    const std::shared_ptr<const std::string> text = g_kept_answer.get(cache_key, [&cache_key, &hit] {
      if (auto stored = store::get_cached_analysis_text(cache_key)) return std::move(*stored);
      hit = false;
      Result<RunAnswer> answer = run_with_categories(cache_key, Answer::text);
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
