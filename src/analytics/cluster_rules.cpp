/*
 * Pulls one text member out of each object of a cluster through a shared helper, then lower-cases
 * the texts, passes them on as they are, or sorts them and drops repeats. Objects without that
 * text are skipped, so a result can be shorter than the cluster and its indexes need not match the
 * cluster's.
 */
#include "analytics/cluster_rules.h"

#include <algorithm>

#include "common/text.h"

namespace kiru::analytics {

namespace {

// The texts of `member` over `cluster`, in order, skipping objects without one.
std::vector<std::string> member_texts(const ReportItems& cluster, std::string_view member) {
  std::vector<std::string> out;
  for (const auto& item : cluster) {
    const json::Value* v = json::find(item, member);
    if (v != nullptr && v->is_string()) out.push_back(v->get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<std::string> lowercase_descriptions(const ReportItems& cluster) {
  auto texts = member_texts(cluster, "description");
  for (auto& t : texts) t = text::ascii_lower(t);
  return texts;
}

std::vector<std::string> cluster_dates(const ReportItems& cluster) {
  return member_texts(cluster, "date");
}

std::vector<std::string> cluster_merchant_names(const ReportItems& cluster) {
  auto names = member_texts(cluster, "parsed_merchant");
  sort_texts_asc(names);
  // std::unique drops only adjacent repeats, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace kiru::analytics
