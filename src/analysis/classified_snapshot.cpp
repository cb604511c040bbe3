#include "analysis/classified_snapshot.h"
#include "analysis/classified_snapshot_testing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "analysis/analysis_record.h"
#include "analysis/planner_lists.h"
#include "analytics/record_fields.h"
#include "analytics/distinct_merchant_names.h"
#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "categorize/categorizer.h"
#include "common/json_number_text.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "platform/runtime.h"

namespace kiru::analysis {

namespace {

using analytics::read_record_fields;
using analytics::RecordFields;

constexpr std::array<std::string_view, 11> SUBSCRIPTION_GROUP_WORDS = {
    "subscription", "membership", "stream", "saas",  "hosting", "cloud",
    "storage",      "music",      "video",  "gym",   "fitness",
};

// The profile member when a non-empty text.
std::optional<std::string> profile_text(const json::Value* profile, std::string_view key) {
  if (profile == nullptr) return std::nullopt;
  const json::Value* member = json::find(*profile, key);
  if (member == nullptr || !member->is_string() || member->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::string month_key(date::year_month ym) {
  return fmt::format("{:04}-{:02}", static_cast<int>(ym.year()),
                     static_cast<unsigned>(ym.month()));
}

json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

double sum_amounts(std::span<const json::Value> items) {
  double total = 0.0;
  for (const auto& item : items) total += planner_number(item, "amount");
  return total;
}

std::unordered_set<std::string> uppercase_merchants(std::span<const json::Value> items) {
  std::unordered_set<std::string> out;
  collect_uppercase_merchants(items, out);
  return out;
}

bool is_uncounted_category(std::string_view category) {
  const std::string_view trimmed = text::trim(category);
  return text::ascii_iequals(trimmed, "Tax") || text::ascii_iequals(trimmed, "Loan & Debt");
}

// The records come newest first, so the rows mostly are already in order; a
// stable sort leaves an ordered list as it is.
void sort_snapshot_rows(std::vector<TypedSnapshot::Row>& rows) {
  const auto newer = [](const TypedSnapshot::Row& a, const TypedSnapshot::Row& b) {
    return a.date > b.date;
  };
  if (!std::is_sorted(rows.begin(), rows.end(), newer)) std::stable_sort(rows.begin(), rows.end(), newer);
}

json::Value snapshot_row_value(const TypedSnapshot& snapshot, const TypedSnapshot::Row& row) {
  json::Value value = json::Value::object();
  auto& members = value.get_ref<json::Value::object_t&>();
  members.emplace_hint(members.end(), "amount", row.amount);
  members.emplace_hint(members.end(), "category", snapshot.texts[row.category]);
  members.emplace_hint(members.end(), "date", row.date);
  members.emplace_hint(members.end(), "id", row.id);
  members.emplace_hint(members.end(), "merchant", snapshot.texts[row.merchant]);
  members.emplace_hint(members.end(), "name", snapshot.texts[row.name]);
  members.emplace_hint(members.end(), "source", "backend_classified");
  members.emplace_hint(members.end(), "subcategory", snapshot.texts[row.subcategory]);
  members.emplace_hint(members.end(), "tx_type", row.tx_type);
  return value;
}

// `quoted` holds the dumped text of each of the snapshot's texts.
void append_snapshot_row(std::string& out, const std::vector<std::string>& quoted, const TypedSnapshot::Row& row) {
  // The keys in the byte order an object dumps them in.
  out += "{\"amount\":";
  json::append_number(out, row.amount);
  out += ",\"category\":";
  out += quoted[row.category];
  out += ",\"date\":";
  json::append_string(out, row.date);
  out += ",\"id\":";
  json::append_string(out, row.id);
  out += ",\"merchant\":";
  out += quoted[row.merchant];
  out += ",\"name\":";
  out += quoted[row.name];
  out += ",\"source\":\"backend_classified\",\"subcategory\":";
  out += quoted[row.subcategory];
  out += ",\"tx_type\":";
  json::append_string(out, row.tx_type);
  out += '}';
}

// Records are scanned a slice at a time: first their members, then their
// intelligence rows, each a run of reads that do not wait on each other.
constexpr size_t SNAPSHOT_SLICE = 64;

// How many rows ahead text() asks for the records' texts.
constexpr size_t ROW_PREFETCH = 8;

// The typed rows standing for one of the doc's groups, or null.
const std::vector<TypedSnapshot::Row>* typed_group(const TypedSnapshot& snapshot,
                                                        std::string_view key) {
  if (key == "one_time_income") return &snapshot.one_time_income;
  if (key == "one_time_expense") return &snapshot.one_time_expense;
  return nullptr;
}

}  // namespace

bool is_subscription_like_item(const json::Value& item, const json::Value& profiles) {
  const std::string category = text::ascii_lower(json::get_string(item, "category"));
  const std::string merchant = json::get_string(item, "merchant");
  const json::Value* profile = merchants::sure_match_entry(profiles, merchant);
  std::optional<std::string> type = profile_text(profile, "merchant_type");
  std::optional<std::string> group = profile_text(profile, "functional_group");
  if (!type || !group) {
    if (auto known = merchants::lookup_merchant(merchant)) {
      if (!type) type = known->merchant_type;
      if (!group) group = known->functional_group;
    }
  }
  const std::string merchant_type = text::ascii_lower(type.value_or(""));
  const std::string functional_group = text::ascii_lower(group.value_or(""));
  if (merchant_type == "subscription") return true;
  if (text::contains(category, "subscription") || text::contains(category, "software")) return true;
  for (const auto word : SUBSCRIPTION_GROUP_WORDS) {
    if (text::contains(functional_group, word)) return true;
  }
  return false;
}

analytics::ReportItems collect_subscription_items(std::span<const json::Value> items,
                                                  const json::Value& profiles) {
  analytics::ReportItems out;
  for (const auto& item : items) {
    if (is_subscription_like_item(item, profiles)) out.push_back(item);
  }
  return out;
}

analytics::ReportItems spending_category_entries(std::vector<analytics::TotalPair>&& totals,
                                                 double month_count) {
  analytics::ReportItems out;
  out.reserve(totals.size());
  for (auto& [category, total] : totals) {
    out.push_back({{"category", std::move(category)}, {"monthly_amount", total / month_count}});
  }
  totals.clear();
  analytics::stable_sort_by_key_desc(
      out, [](const json::Value& entry) { return planner_number(entry, "monthly_amount"); });
  return out;
}

namespace {

// The fields of records[first, first + count). `buffer` is the calling thread's,
// for a reader that converts the records.
using ReadSlice = std::function<std::span<const RecordFields>(
    size_t first, size_t count, std::array<RecordFields, SNAPSHOT_SLICE>& buffer)>;

// Records are scanned in runs of this many or more, each on a thread of its own.
size_t g_scan_run_records = 8192;
constexpr size_t MAX_SCAN_RUNS = 4;

constexpr uint32_t NO_TEXT = UINT32_MAX;

// A run's rows name their texts by run-local ids: an index into the run's own
// texts, or, with SLOT_TEXT set, a distinct cleaned name (SLOT_DISPLAY clear) or
// its display name (set) by the name's slot in SnapshotNames. Names are most of
// the texts, and their slots need no hashing, in the scan or when runs are joined.
constexpr uint32_t SLOT_TEXT = uint32_t{1} << 31;
constexpr uint32_t SLOT_DISPLAY = uint32_t{1} << 30;
constexpr uint32_t SLOT_MASK = SLOT_DISPLAY - 1;

// What a description gives, worked out once per run: many records share one.
struct DescriptionFacts {
  bool known = false;
  bool blank = false;  // the cleaned name is empty
  bool income_merchant = false;
  bool recurring_merchant = false;
  uint32_t merchant = NO_TEXT;
  uint32_t name = NO_TEXT;  // the display name
};

// What a category gives, worked out once.
struct CategoryFacts {
  uint32_t text;
  bool transfer_or_investment;
  bool income;
  bool uncounted;
};

// What the snapshot takes from the records, besides its rows: the spending it
// counts, in record order.
struct CountedSpending {
  std::string_view category;
  std::string_view month;
  double spent;
};

// The scan of one run of records, on its own: its texts are its own (the rows
// index them), and the spending it counts is listed for the caller to add up in
// record order, so that runs scanned at once give the sums one scan gives.
struct ScanRun {
  std::deque<std::string> kept;  // each distinct text once; the keys below view it
  std::unordered_map<std::string_view, uint32_t> text_indexes;
  std::vector<DescriptionFacts> descriptions;  // by distinct description
  std::unordered_map<std::string_view, CategoryFacts> categories;
  std::vector<TypedSnapshot::Row> income;
  std::vector<TypedSnapshot::Row> expense;
  std::vector<CountedSpending> counted;

  template <class Text>
  uint32_t text_index(Text&& text) {
    const auto found = text_indexes.find(std::string_view(text));
    if (found != text_indexes.end()) return found->second;
    kept.emplace_back(std::forward<Text>(text));
    return text_indexes.emplace(kept.back(), static_cast<uint32_t>(kept.size() - 1)).first->second;
  }
};

// What every run reads and none changes.
struct ScanInputs {
  const ReadSlice& read_slice;
  const store::TxIntelligenceMap& intel;
  const analytics::IntelligenceRows* intel_rows;  // null: looked up in `intel`
  const SnapshotNames& names;
  const std::unordered_set<std::string>& income_merchants;
  const std::unordered_set<std::string>& recurring_merchants;
  std::string_view current_key;
  std::string_view previous_key;
};

// The facts of record i's description.
DescriptionFacts& description_facts(const ScanInputs& in, ScanRun& run, size_t i) {
  const uint32_t distinct = in.names.cleaned->of_each[i];
  DescriptionFacts& facts = run.descriptions[distinct];
  if (facts.known) return facts;
  facts.known = true;
  const std::string& merchant = in.names.cleaned->names[distinct];
  facts.blank = merchant.empty();
  if (facts.blank) return facts;
  const std::string key = text::ascii_upper(merchant);
  facts.income_merchant = in.income_merchants.contains(key);
  facts.recurring_merchant = in.recurring_merchants.contains(key);
  const auto slot = static_cast<uint32_t>(in.names.display[distinct] - in.names.display_texts.data());
  facts.merchant = SLOT_TEXT | slot;
  facts.name = SLOT_TEXT | SLOT_DISPLAY | slot;
  return facts;
}

CategoryFacts& category_facts(ScanRun& run, std::string_view category) {
  const auto [it, added] = run.categories.try_emplace(category);
  if (added) {
    it->second = CategoryFacts{.text = run.text_index(category),
                               .transfer_or_investment = analytics::is_transfer_or_investment_category(category),
                               .income = text::ascii_iequals(category, "Income"),
                               .uncounted = is_uncounted_category(category)};
  }
  return it->second;
}

void scan_record(const ScanInputs& in, ScanRun& run, size_t i, const RecordFields& fields,
                 const store::TxClassification* intel_row, uint32_t empty_text) {
  static const analytics::IncomeTokens NO_TOKENS;
  if (fields.status == "pending") return;
  DescriptionFacts& facts = description_facts(in, run, i);
  if (facts.blank) return;
  const auto [category_text, subcategory_text] = analytics::category_and_subcategory_of(intel_row);
  const CategoryFacts& category = category_facts(run, category_text);
  const analytics::FlowFields flow = fields.flow();

  const auto make_row = [&](double amount) {
    return TypedSnapshot::Row{.amount = amount,
                              .category = category.text,
                              .subcategory = subcategory_text.empty() ? empty_text : run.text_index(subcategory_text),
                              .merchant = facts.merchant,
                              .name = facts.name,
                              .date = fields.date,
                              .id = fields.id,
                              .tx_type = fields.tx_type};
  };

  if (const auto received = analytics::is_income_inflow(flow, NO_TOKENS)) {
    if (category.transfer_or_investment) return;
    if (facts.income_merchant) return;
    run.income.push_back(make_row(*received));
    return;
  }
  const auto spent = analytics::is_spending_outflow(flow);
  if (!spent) return;
  if (facts.recurring_merchant) return;
  if (category.transfer_or_investment || category.income) return;
  const std::string_view date = fields.date;
  if (date.size() >= 7 && !category.uncounted) {
    const std::string_view month = date.substr(0, 7);
    if (month == in.current_key || month == in.previous_key) {
      run.counted.push_back({category_text, month, *spent});
    }
  }
  run.expense.push_back(make_row(*spent));
}

ScanRun scan_run(const ScanInputs& in, size_t begin, size_t end) {
  ScanRun run;
  run.descriptions.resize(in.names.cleaned->descriptions.size());
  // Most records are one-time spending: room for all of them once, rather than
  // the copies a growing list leaves behind.
  run.expense.reserve(end - begin);
  const uint32_t empty_text = run.text_index("");
  std::array<RecordFields, SNAPSHOT_SLICE> buffer;
  std::array<const store::TxClassification*, SNAPSHOT_SLICE> rows;
  for (size_t first = begin; first < end; first += SNAPSHOT_SLICE) {
    const size_t count = std::min(SNAPSHOT_SLICE, end - first);
    const std::span<const RecordFields> fields = in.read_slice(first, count, buffer);
    for (size_t k = 0; k < count; ++k) {
      if (in.intel_rows != nullptr) {
        rows[k] = (*in.intel_rows)[first + k];
      } else {
        const auto found = in.intel.find(fields[k].id);
        rows[k] = found == in.intel.end() ? nullptr : &found->second;
      }
      // The row's texts are read next, in the scan.
      if (rows[k] != nullptr) __builtin_prefetch(&rows[k]->category);
    }
    for (size_t k = 0; k < count; ++k) scan_record(in, run, first + k, fields[k], rows[k], empty_text);
  }
  return run;
}

// The snapshot of `record_count` records, whose fields read_slice gives a slice
// at a time (one call per slice: a plain function, so the scan is compiled once).
TypedSnapshot snapshot_of(size_t record_count, const ReadSlice& read_slice, const json::Value& profiles,
                          std::span<const json::Value> income, std::span<const json::Value> recurring,
                          const store::TxIntelligenceMap& intel, const SnapshotNames& names,
                          const analytics::IntelligenceRows* intel_rows) {
  TypedSnapshot out;
  const std::string merchant_revision = merchants::merchant_revision();
  analytics::ReportItems subscriptions = collect_subscription_items(recurring, profiles);
  const auto income_merchants = uppercase_merchants(income);
  const auto recurring_merchants = uppercase_merchants(recurring);

  const date::year_month current{time::today().year(), time::today().month()};
  const std::string current_key = month_key(current);
  const std::string previous_key = month_key(current - date::months{1});
  const ScanInputs inputs{read_slice, intel, intel_rows, names, income_merchants, recurring_merchants, current_key, previous_key};

  // The records in runs of near-equal size, scanned at once.
  const size_t run_count = std::clamp<size_t>(record_count / std::max<size_t>(g_scan_run_records, 1), 1, MAX_SCAN_RUNS);
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t i = 0; i < run_count; ++i) {
    ranges.emplace_back(record_count * i / run_count, record_count * (i + 1) / run_count);
  }
  std::vector<ScanRun> runs;
  if (ranges.size() == 1) {
    runs.push_back(scan_run(inputs, 0, record_count));
  } else {
    runs = platform::parallel_map(ranges, [&inputs](const std::pair<size_t, size_t>& range) {
      return scan_run(inputs, range.first, range.second);
    });
  }

  // The runs' texts become the snapshot's, each distinct one once, and their
  // rows index those; their counted spending is added up in record order.
  std::deque<std::string> kept;
  std::unordered_map<std::string_view, uint32_t> text_indexes;
  std::unordered_set<std::string> counted_months;
  std::vector<analytics::TotalPair> category_totals;  // first-seen order
  std::unordered_map<std::string_view, size_t> total_slots;
  double counted_spending = 0.0;
  size_t income_rows = 0;
  size_t expense_rows = 0;
  for (const ScanRun& run : runs) {
    income_rows += run.income.size();
    expense_rows += run.expense.size();
  }
  out.one_time_income.reserve(income_rows);
  out.one_time_expense.reserve(expense_rows);
  std::vector<uint32_t> global;
  // The snapshot's text of each name slot, once it is used.
  std::vector<uint32_t> merchant_texts(names.display_texts.size(), NO_TEXT);
  std::vector<uint32_t> display_texts(names.display_texts.size(), NO_TEXT);
  const auto slot_text = [&](uint32_t id) {
    const uint32_t slot = id & SLOT_MASK;
    const bool display = (id & SLOT_DISPLAY) != 0;
    uint32_t& text = display ? display_texts[slot] : merchant_texts[slot];
    if (text == NO_TEXT) {
      kept.emplace_back(display ? std::string_view(names.display_texts[slot]) : names.merchants[slot]);
      text = static_cast<uint32_t>(kept.size() - 1);
    }
    return text;
  };
  for (ScanRun& run : runs) {
    global.resize(run.kept.size());
    for (size_t i = 0; i < run.kept.size(); ++i) {
      const auto found = text_indexes.find(run.kept[i]);
      if (found != text_indexes.end()) {
        global[i] = found->second;
        continue;
      }
      kept.push_back(std::move(run.kept[i]));
      global[i] = text_indexes.emplace(kept.back(), static_cast<uint32_t>(kept.size() - 1)).first->second;
    }
    const auto into = [&global, &slot_text](std::vector<TypedSnapshot::Row>& from, std::vector<TypedSnapshot::Row>& to) {
      for (TypedSnapshot::Row& row : from) {
        row.category = global[row.category];
        row.subcategory = global[row.subcategory];
        row.merchant = slot_text(row.merchant);
        row.name = slot_text(row.name);
        to.push_back(row);
      }
    };
    into(run.income, out.one_time_income);
    into(run.expense, out.one_time_expense);
    for (const CountedSpending& counted : run.counted) {
      counted_months.emplace(counted.month);
      const auto [slot, added] = total_slots.try_emplace(counted.category, category_totals.size());
      if (added) category_totals.emplace_back(counted.category, 0.0);
      category_totals[slot->second].second += counted.spent;
      counted_spending += counted.spent;
    }
  }
  out.texts.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));

  sort_snapshot_rows(out.one_time_income);
  sort_snapshot_rows(out.one_time_expense);
  const double month_count = counted_months.empty() ? 1.0 : static_cast<double>(counted_months.size());
  const double variable_spend = counted_months.empty() ? 0.0 : counted_spending / month_count;
  const double income_total = sum_amounts(income);
  const double recurring_total = sum_amounts(recurring);
  const double subscription_total = sum_amounts(subscriptions);

  json::Value& snapshot = out.doc;
  snapshot = json::Value::object();
  snapshot["schema_version"] = SNAPSHOT_SCHEMA_VERSION;
  snapshot["generated_at"] = time::rfc3339_utc(time::now(), time::Fraction::Auto);
  snapshot["metadata"] = {
      {"merchant_revision", merchant_revision},
      {"intelligence_revision", store::compute_intelligence_fingerprint()},
      {"categorizer_version", categorize::categorizer_version()},
  };
  snapshot["spending_categories"] =
      spending_category_entries(std::move(category_totals), month_count);
  // Money, to the cent.
  const auto cents = [](double v) { return finite_or_null(numbers::round_cents(v)); };
  snapshot["totals"] = {
      {"monthly_income_total", cents(income_total)},
      {"monthly_recurring_total", cents(recurring_total)},
      {"monthly_subscription_total", cents(subscription_total)},
      {"variable_spend_total", cents(variable_spend)},
      {"estimated_free_cash", cents(income_total - recurring_total - variable_spend)},
  };
  snapshot["groups"] = {
      {"income_streams", json::Value::array_t(income.begin(), income.end())},
      {"recurring_charges", json::Value::array_t(recurring.begin(), recurring.end())},
      {"subscriptions", std::move(subscriptions)},
      {"one_time_income", json::Value::array()},
      {"one_time_expense", json::Value::array()},
  };
  return out;
}

// True when `cleaned` was made from the records' descriptions, in record order.
bool describes(const analytics::CleanedDescriptions& cleaned, const analytics::RecordFieldsSource& records) {
  if (cleaned.of_each.size() != records.size()) return false;
  bool same = true;
  records.for_each([&](const RecordFields& record, size_t i) {
    same = same && cleaned.of_each[i] < cleaned.descriptions.size() &&
           cleaned.descriptions[cleaned.of_each[i]] == record.description;
  });
  return same;
}

SnapshotNames names_of(const analytics::RecordFieldsSource& records, const json::Value& profiles,
                       const analytics::CleanedDescriptions* ready) {
  // Each distinct description is cleaned once and each distinct cleaned name
  // given its display name once, in slices on threads of their own; the names
  // depend on the text alone, so the record that first has one does not matter.
  SnapshotNames out;
  if (ready != nullptr && describes(*ready, records)) {
    out.cleaned = std::shared_ptr<const analytics::CleanedDescriptions>(std::shared_ptr<void>(), ready);
  } else {
    out.cleaned = std::make_shared<const analytics::CleanedDescriptions>(analytics::clean_record_descriptions(records));
  }
  const analytics::CleanedDescriptions& cleaned = *out.cleaned;
  // Each distinct cleaned name once, by its id, viewing its text.
  std::vector<std::string_view>& merchants = out.merchants;
  merchants.reserve(cleaned.first_of_name.size());
  for (const uint32_t first : cleaned.first_of_name) merchants.emplace_back(cleaned.names[first]);
  out.display_texts.resize(merchants.size());
  analytics::in_description_slices(merchants.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) out.display_texts[i] = merchant_display_name(merchants[i], profiles);
  });
  out.display.assign(cleaned.names.size(), nullptr);
  for (size_t k = 0; k < cleaned.names.size(); ++k) {
    const uint32_t id = cleaned.name_ids[k];
    if (id != analytics::CleanedDescriptions::NO_NAME) out.display[k] = &out.display_texts[id];
  }
  return out;
}

}  // namespace

size_t set_snapshot_scan_run_records_for_tests(size_t records) {
  return std::exchange(g_scan_run_records, records);
}

TypedSnapshot classify_snapshot(std::span<const json::Value> records,
                                     const json::Value& profiles,
                                     std::span<const json::Value> income,
                                     std::span<const json::Value> recurring,
                                     const store::TxIntelligenceMap& intel) {
  const auto read_slice = [records](size_t first, size_t count, std::array<RecordFields, SNAPSHOT_SLICE>& fields) {
    read_record_fields(records.subspan(first, count), fields);
    return std::span<const RecordFields>(fields).first(count);
  };
  const SnapshotNames names = names_of(analytics::RecordFieldsSource(records), profiles, nullptr);
  return snapshot_of(records.size(), read_slice, profiles, income, recurring, intel, names, nullptr);
}

TypedSnapshot classify_snapshot(std::span<const RecordFields> records,
                                const json::Value& profiles,
                                std::span<const json::Value> income,
                                std::span<const json::Value> recurring,
                                const store::TxIntelligenceMap& intel) {
  return classify_snapshot(records, profiles, income, recurring, intel, prepare_snapshot_names(records, profiles));
}

TypedSnapshot classify_snapshot(std::span<const RecordFields> records, const json::Value& profiles,
                                std::span<const json::Value> income, std::span<const json::Value> recurring,
                                const store::TxIntelligenceMap& intel, const SnapshotNames& names,
                                const analytics::IntelligenceRows* intel_rows) {
  const auto read_slice = [records](size_t first, size_t count, std::array<RecordFields, SNAPSHOT_SLICE>&) {
    return records.subspan(first, count);
  };
  if (intel_rows != nullptr && intel_rows->size() != records.size()) intel_rows = nullptr;
  return snapshot_of(records.size(), read_slice, profiles, income, recurring, intel, names, intel_rows);
}

SnapshotNames prepare_snapshot_names(std::span<const RecordFields> records, const json::Value& profiles,
                                     const analytics::CleanedDescriptions* ready) {
  return names_of(analytics::RecordFieldsSource(records), profiles, ready);
}

json::Value TypedSnapshot::value() const {
  json::Value whole = doc;
  if (auto groups = whole.find("groups"); groups != whole.end() && groups->is_object()) {
    for (auto& [key, group] : groups->items()) {
      const auto* rows = typed_group(*this, key);
      if (rows == nullptr) continue;
      auto& elements = group.get_ref<json::Value::array_t&>();
      elements.reserve(rows->size());
      for (const Row& row : *rows) elements.push_back(snapshot_row_value(*this, row));
    }
  }
  return whole;
}

std::string TypedSnapshot::text() const { return marked_text().text; }

void TypedSnapshot::Text::restamp_metadata(const json::Value& metadata) {
  if (metadata_at == std::string::npos) return;
  const std::string stamped = json::dump(metadata);
  text.replace(metadata_at, metadata_size, stamped);
  metadata_size = stamped.size();
}

namespace {

// Rows [begin, end) of `rows`, each after a comma but the very first.
void append_row_range(std::string& out, const std::vector<std::string>& quoted,
                      const std::vector<TypedSnapshot::Row>& rows, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (i > 0) out += ',';
    // The records' own texts are far apart in memory: ask for a later row's early.
    if (i + ROW_PREFETCH < end) {
      const TypedSnapshot::Row& later = rows[i + ROW_PREFETCH];
      __builtin_prefetch(later.date.data());
      __builtin_prefetch(later.id.data());
      __builtin_prefetch(later.tx_type.data());
    }
    append_snapshot_row(out, quoted, rows[i]);
  }
}

// A large group is written in parts on threads of their own, then joined.
void append_snapshot_rows(std::string& out, const std::vector<std::string>& quoted,
                          const std::vector<TypedSnapshot::Row>& rows) {
  constexpr size_t ROWS_PER_PART = 8192;
  constexpr size_t MAX_PARTS = 4;
  const size_t parts = std::clamp<size_t>(rows.size() / ROWS_PER_PART, 1, MAX_PARTS);
  if (parts == 1) {
    append_row_range(out, quoted, rows, 0, rows.size());
    return;
  }
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t p = 0; p < parts; ++p) ranges.emplace_back(rows.size() * p / parts, rows.size() * (p + 1) / parts);
  // The first part goes straight into `out`, and each later one goes as soon as
  // it is joined: the rows' text is never held twice over.
  std::vector<std::string> texts =
      platform::parallel_map(ranges, [&](const std::pair<size_t, size_t>& range) {
        std::string part;
        if (range.first == 0) {
          append_row_range(out, quoted, rows, range.first, range.second);
          return part;
        }
        part.reserve(256 * (range.second - range.first));
        append_row_range(part, quoted, rows, range.first, range.second);
        return part;
      });
  for (std::string& part : texts) {
    out += part;
    std::string().swap(part);
  }
}

}  // namespace

TypedSnapshot::Text TypedSnapshot::marked_text() const {
  Text marked;
  std::string& out = marked.text;
  out.reserve(256 + 256 * (one_time_income.size() + one_time_expense.size()));
  // Rows share few texts: each is escaped once.
  std::vector<std::string> quoted(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) json::append_string(quoted[i], texts[i]);
  // The doc's members in its own (dump) order, the typed groups written in place.
  out += '{';
  bool first = true;
  for (const auto& [key, member] : doc.items()) {
    if (!first) out += ',';
    first = false;
    json::append_string(out, key);
    out += ':';
    if (key != "groups" || !member.is_object()) {
      const size_t at = out.size();
      out += json::dump(member);
      if (key == "metadata") {
        marked.metadata_at = at;
        marked.metadata_size = out.size() - at;
      }
      continue;
    }
    out += '{';
    bool first_group = true;
    for (const auto& [group_key, group] : member.items()) {
      if (!first_group) out += ',';
      first_group = false;
      json::append_string(out, group_key);
      out += ':';
      const auto* rows = typed_group(*this, group_key);
      if (rows == nullptr) {
        out += json::dump(group);
        continue;
      }
      out += '[';
      append_snapshot_rows(out, quoted, *rows);
      out += ']';
    }
    out += '}';
  }
  out += '}';
  return marked;
}

json::Value build_classified_snapshot(std::span<const json::Value> records,
                                      const json::Value& profiles,
                                      std::span<const json::Value> income,
                                      std::span<const json::Value> recurring,
                                      const store::TxIntelligenceMap& intel) {
  return classify_snapshot(records, profiles, income, recurring, intel).value();
}

}  // namespace kiru::analysis
