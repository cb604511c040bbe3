/*
 * Sorts flagged charges into clusters and gives each one a score, a suspicion level and a short
 * narrative. Objects are first split by account; those flagged only as duplicates are then grouped
 * by merchant, amount and date, and the others by category and cut into runs where the dates leave
 * a wide gap. Each group or run goes through build_suspicious_cluster, which copies the objects;
 * until then only pointers into the caller's list are held. The clusters are sorted last, after
 * their ids have been given out.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analytics/cluster_rules.h"
#include "analytics/money_text.h"
#include "analytics/report_helpers.h"
#include "analytics/suspicious_charges.h"
#include "common/text.h"
#include "common/time.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

constexpr std::array HOME_IMPROVEMENT_KEYWORDS = {
    "home depot"sv, "lowes"sv,  "lowe's"sv,  "floor"sv,   "carpet"sv,   "marble"sv,     "tile"sv,
    "lumber"sv,     "hardware"sv, "plumbing"sv, "paint"sv, "menards"sv, "sherwin"sv,    "blinds"sv,
    "cabinets"sv,   "countertop"sv, "granite"sv, "faucet"sv, "decor"sv,
};

constexpr std::array MOVING_KEYWORDS = {
    "u-haul"sv, "uhaul"sv, "penske"sv, "pods"sv, "public storage"sv, "extra space"sv, "moving"sv,
    "usps change of address"sv,
};

// A cluster whose label or category equals one of these loses two points of suspicion.
constexpr std::array SETTLED_LABELS = {
    "Travel"sv,    "Moving"sv,         "Housing"sv,          "Shopping"sv,
    "Education"sv, "Transportation"sv, "Health & Medical"sv, "Home Improvement"sv,
};

// Neighbours in a category this many days apart start a new cluster.
constexpr int64_t CLUSTER_BREAK_DAYS = 46;
// Inclusive: dates exactly 31 days apart, such as 1 January and 1 February, already count as a
// long range.
constexpr int64_t LONG_RANGE_DAYS = 31;
constexpr double VERY_LARGE_AMOUNT = 10000.0;
constexpr size_t MAX_NAMED_MERCHANTS = 3;

using Objects = std::vector<const json::Value*>;

std::string_view member_text(const json::Value& item, std::string_view key) {
  const json::Value* v = json::find(item, key);
  if (v == nullptr || !v->is_string()) return {};
  return v->get_ref<const std::string&>();
}

std::string member_text_or(const json::Value& item, std::string_view key, std::string_view fallback) {
  const json::Value* v = json::find(item, key);
  if (v == nullptr || !v->is_string()) return std::string(fallback);
  return v->get<std::string>();
}

// The object's amount: "amount" with leading "$" removed; missing or unreadable is 0.
double cluster_amount(const json::Value& item) {
  const json::Value* v = json::find(item, "amount");
  if (v == nullptr) return 0.0;
  if (!v->is_string()) return 0.0;
  return sort_key_value(parse_money_text(v->get_ref<const std::string&>()));
}

// True also when the list is missing, not an array or empty, so a caller that needs a real reason
// must check for one first, as is_duplicate_only does.
bool every_reason_begins_with(const json::Value& item, std::string_view prefix) {
  const json::Value* reasons = json::find(item, "reasons");
  if (reasons == nullptr || !reasons->is_array()) return true;
  for (const auto& reason : *reasons) {
    if (!reason.is_string() || !reason.get_ref<const std::string&>().starts_with(prefix)) return false;
  }
  return true;
}

// One reason of another kind is enough to make this false, which sends the object to the category
// runs.
bool is_duplicate_only(const json::Value& item) {
  const json::Value* reasons = json::find(item, "reasons");
  if (reasons == nullptr || !reasons->is_array() || reasons->empty()) return false;
  return every_reason_begins_with(item, "Possible duplicate");
}

template <size_t N>
bool mentions_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool is_settled_label(std::string_view label) {
  return std::find(SETTLED_LABELS.begin(), SETTLED_LABELS.end(), label) != SETTLED_LABELS.end();
}

// A run of "Uncategorized" or "Shopping" objects is a home-improvement project or a
// move when more than half of its descriptions say so.
std::string run_label(const std::string& category, const Objects& run) {
  if (run.size() < 2 || (category != "Uncategorized" && category != "Shopping")) return category;
  const auto descriptions = lowercase_descriptions(clone_json_values(run));
  if (descriptions.empty()) return category;
  size_t home = 0;
  size_t moving = 0;
  for (const auto& d : descriptions) {
    // One description can count towards both totals; home improvement is tested first and wins if
    // both have a majority.
    if (mentions_any(d, HOME_IMPROVEMENT_KEYWORDS)) ++home;
    if (mentions_any(d, MOVING_KEYWORDS)) ++moving;
  }
  // Doubling avoids the rounding of an integer division: of 4 descriptions, 2 matches are not
  // enough (4 > 4 fails) and 3 are (6 > 4).
  if (2 * home > descriptions.size()) return "Home Improvement";
  if (2 * moving > descriptions.size()) return "Moving";
  return category;
}

// Days from `from` to `to` when both read as dates.
std::optional<int64_t> days_between(std::string_view from, std::string_view to) {
  const auto a = time::parse_ymd(from);
  const auto b = time::parse_ymd(to);
  if (!a || !b) return std::nullopt;
  return time::days_from_civil(*b) - time::days_from_civil(*a);
}

// Splits one category's objects (date order) into runs of neighbours less than
// CLUSTER_BREAK_DAYS apart; undated neighbours stay together.
std::vector<Objects> runs_by_date(Objects objects) {
  // Comparing texts gives calendar order as long as dates are written year first with fixed
  // widths; equal dates keep their input order.
  std::stable_sort(objects.begin(), objects.end(), [](const json::Value* a, const json::Value* b) {
    return date_text(*a) < date_text(*b);
  });
  std::vector<Objects> runs;
  for (const json::Value* item : objects) {
    if (!runs.empty()) {
      // The gap is measured from the run's last member, not its first, so a run may last longer
      // than the limit: 1 March, 10 April and 20 May have two gaps of 40 days and form one run.
      const auto gap = days_between(date_text(*runs.back().back()), date_text(*item));
      if (!gap || *gap < CLUSTER_BREAK_DAYS) {
        runs.back().push_back(item);
        continue;
      }
    }
    runs.push_back({item});
  }
  return runs;
}

std::string_view closing_sentence(std::string_view suspicion, std::string_view label) {
  if (suspicion == "HIGH") return "This is genuinely unusual for your spending patterns.";
  if (suspicion == "MEDIUM") return "Worth reviewing for accuracy.";
  if (label == "Home Improvement") return "This appears to be a home improvement project.";
  if (label == "Moving") return "This appears to be related to a move.";
  if (label == "Travel") return "This appears to be travel-related spending.";
  return "This looks like a normal spending pattern.";
}

}  // namespace

ReportItems cluster_suspicious_items(std::span<const json::Value> items) {
  // Groups in first-seen order, so one call's ids follow the input.
  FirstSeenGroups<const json::Value*> by_account;
  for (const auto& item : items) by_account.group(member_text_or(item, "account_id", "unknown")).push_back(&item);

  ReportItems clusters;
  size_t next_id = 0;
  const auto emit = [&](std::string_view label, std::string_view category, const Objects& objects) {
    clusters.push_back(build_suspicious_cluster(fmt::format("cluster_{}", next_id++), label, category, objects));
  };
  for (const auto& [account, objects] : by_account.groups()) {
    FirstSeenGroups<const json::Value*> duplicates;
    FirstSeenGroups<const json::Value*> categories;
    for (const json::Value* item : objects) {
      if (is_duplicate_only(*item)) {
        duplicates
            .group(fmt::format("{}|{}|{}", member_text(*item, "parsed_merchant"), member_text(*item, "amount"),
                               member_text(*item, "date")))
            .push_back(item);
      } else {
        categories.group(member_text_or(*item, "category", "Uncategorized")).push_back(item);
      }
    }
    for (const auto& [key, copies] : duplicates.groups()) {
      // This fixed category is neither a settled label nor "Uncategorized", so it does not move
      // the score.
      emit("Duplicate " + member_text_or(*copies.front(), "parsed_merchant", "Charges"), "Transfers & Fees", copies);
    }
    for (const auto& [category, members] : categories.groups()) {
      // The label may become "Home Improvement" or "Moving", but the original category is still
      // passed on, so an "Uncategorized" run keeps its extra point.
      for (const auto& run : runs_by_date(members)) emit(run_label(category, run), category, run);
    }
  }
  // Ids stay as given, so after this step they need not rise along the list.
  sort_clusters_by_suspicion(clusters);
  return clusters;
}

json::Value build_suspicious_cluster(std::string_view id, std::string_view label, std::string_view category,
                                     std::span<const json::Value* const> objects) {
  ReportItems copies = clone_json_values(objects);
  const size_t count = copies.size();

  double total = 0.0;
  bool very_large = false;
  bool all_unusually_large = true;
  for (const auto& item : copies) {
    const double amount = cluster_amount(item);
    total += amount;
    very_large = very_large || amount > VERY_LARGE_AMOUNT;
    all_unusually_large = all_unusually_large && every_reason_begins_with(item, "Unusually large");
  }

  const auto dates = cluster_dates(copies);
  std::string from;
  std::string to;
  // An empty range has no smallest element to read, so both ends then stay empty texts.
  if (!dates.empty()) {
    from = *std::min_element(dates.begin(), dates.end());
    to = *std::max_element(dates.begin(), dates.end());
  }

  // For example, one "Uncategorized" charge of $12,000 flagged only as unusually large starts at
  // 0, loses 1 for its reason, gains 3 for its size, 1 for the category and 1 for standing alone:
  // 4, which is HIGH.
  int score = count < 3 ? 0 : -2;
  if (const auto span_days = days_between(from, to); span_days && *span_days >= LONG_RANGE_DAYS) score -= 1;
  // Costs two points once, even when label and category both match.
  if (is_settled_label(label) || is_settled_label(category)) score -= 2;
  if (all_unusually_large) score -= 1;
  if (very_large) score += 3;
  if (category == "Uncategorized") score += 1;
  if (count == 1) score += 1;
  // With these weights HIGH takes an amount above VERY_LARGE_AMOUNT and fewer than three objects;
  // without either, the score cannot pass 2.
  const std::string_view suspicion = score <= 0 ? "LOW" : score <= 3 ? "MEDIUM" : "HIGH";

  const auto merchants = cluster_merchant_names(copies);
  const std::string merchant_text = merchants.size() <= MAX_NAMED_MERCHANTS
                                        ? text::join(merchants, ", ")
                                        : fmt::format("{} {} merchants", merchants.size(), text::ascii_lower(label));
  const std::string date_phrase = from != to ? fmt::format("between {} and {}", from, to) : fmt::format("on {}", from);

  json::Value cluster = json::Value::object();
  cluster["account"] = count > 0 ? member_text_or(copies.front(), "account", "") : std::string();
  cluster["date_range"] = {{"from", from}, {"to", to}};
  cluster["id"] = std::string(id);
  cluster["label"] = std::string(label);
  cluster["narrative"] = fmt::format("{} {} at {} {}, totaling {}. {}", count, count == 1 ? "transaction" : "transactions",
                                     merchant_text, date_phrase, format_dollars(total),
                                     closing_sentence(suspicion, label));
  cluster["suspicion"] = std::string(suspicion);
  cluster["total_amount"] = format_dollars(total);
  cluster["transaction_count"] = static_cast<uint64_t>(count);
  // Moved last, because the account above is still read from the first copy.
  cluster["transactions"] = std::move(copies);
  return cluster;
}

}  // namespace kiru::analytics
