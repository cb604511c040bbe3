#include "bank/enrollment_listing.h"

#include <utility>

namespace kiru::bank {

std::vector<json::Value> enrollments_to_json(const std::vector<TellerEnrollment>& enrollments) {
  std::vector<json::Value> out;
  out.reserve(enrollments.size());
  for (const TellerEnrollment& e : enrollments) {
    json::Value accounts = json::Value::array();
    for (json::Value& a : accounts_to_json(e.accounts)) accounts.push_back(std::move(a));
    out.push_back(json::Value{{"enrollment_id", e.enrollment_id},
                              {"institution_name", e.institution_name},
                              {"account_count", e.accounts.size()},
                              {"accounts", std::move(accounts)}});
  }
  return out;
}

Result<json::Value> teller_list_enrollments() {
  auto enrollments = load_enrollments();
  if (!enrollments) return fail(std::move(enrollments.error()));
  json::Value list = json::Value::array();
  for (json::Value& e : enrollments_to_json(*enrollments)) list.push_back(std::move(e));
  return json::Value{{"enrollments", std::move(list)}};
}

}  // namespace kiru::bank
