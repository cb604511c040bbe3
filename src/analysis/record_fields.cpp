#include "analysis/record_fields.h"

#include <algorithm>
#include <array>
#include <string>

namespace kiru::analysis {

namespace {

constexpr size_t FIELD_COUNT = 13;

// The names in byte order, the order an object keeps its members in, so one
// cursor moving forward matches each member with few comparisons.
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "account_id", "account_last_four", "account_name", "account_type", "amount",
    "category",   "counterparty_name", "date",         "description",  "id",
    "institution", "status",           "tx_type",
};
static_assert(std::ranges::is_sorted(FIELD_NAMES));

constexpr std::array<std::string_view RecordFields::*, FIELD_COUNT> FIELD_MEMBERS = {
    &RecordFields::account_id,        &RecordFields::account_last_four, &RecordFields::account_name,
    &RecordFields::account_type,      &RecordFields::amount,            &RecordFields::category,
    &RecordFields::counterparty_name, &RecordFields::date,              &RecordFields::description,
    &RecordFields::id,                &RecordFields::institution,       &RecordFields::status,
    &RecordFields::tx_type,
};

using Members = json::Value::object_t;

// One record's walk through its members, one member per step.
struct FieldWalk {
  Members::const_iterator at;
  Members::const_iterator end;
  size_t next = 0;  // the first name not yet passed
  std::array<const json::Value*, FIELD_COUNT> found{};

  bool done() const { return at == end || next == FIELD_COUNT; }

  void step() {
    const std::string_view key = at->first;
    while (next < FIELD_COUNT && FIELD_NAMES[next] < key) ++next;
    if (next < FIELD_COUNT && FIELD_NAMES[next] == key) found[next++] = &at->second;
    ++at;
  }

  void write(RecordFields& out) const {
    out = RecordFields{};
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
      const json::Value* value = found[i];
      if (value != nullptr && value->is_string()) out.*FIELD_MEMBERS[i] = value->get_ref<const std::string&>();
    }
  }
};

FieldWalk start_walk(const json::Value& record) {
  FieldWalk walk;
  if (record.is_object()) {
    const Members& members = record.get_ref<const Members&>();
    walk.at = members.begin();
    walk.end = members.end();
  }
  return walk;
}

// Records walked side by side: each step of one walk waits on memory, and the
// steps of different walks do not wait on each other.
constexpr size_t WALKS_AT_ONCE = 8;

}  // namespace

RecordFields read_record_fields(const json::Value& record) {
  FieldWalk walk = start_walk(record);
  while (!walk.done()) walk.step();
  RecordFields out;
  walk.write(out);
  return out;
}

void read_record_fields(std::span<const json::Value> records, std::span<RecordFields> out) {
  std::array<FieldWalk, WALKS_AT_ONCE> walks;
  for (size_t first = 0; first < records.size(); first += WALKS_AT_ONCE) {
    const size_t count = std::min(WALKS_AT_ONCE, records.size() - first);
    for (size_t k = 0; k < count; ++k) walks[k] = start_walk(records[first + k]);
    for (bool stepped = true; stepped;) {
      stepped = false;
      for (size_t k = 0; k < count; ++k) {
        if (walks[k].done()) continue;
        walks[k].step();
        stepped = true;
      }
    }
    for (size_t k = 0; k < count; ++k) walks[k].write(out[first + k]);
  }
}

}  // namespace kiru::analysis
