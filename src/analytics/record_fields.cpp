/*
 * Turns JSON records into RecordFields by visiting each object's members once instead of searching
 * for thirteen names. A walk notes where each known member's value lies, and only when it has
 * ended are the text values turned into views, so the records must outlive the fields. The list
 * form advances up to sixteen walks in turn, with the same result per record as the single form.
 */
#include "analytics/record_fields.h"

#include <algorithm>
#include <array>
#include <string>

namespace kiru::analytics {

namespace {

// Positions in FIELD_MEMBERS.
struct RecordSlot {
  enum : size_t {
    ACCOUNT_ID, ACCOUNT_LAST_FOUR, ACCOUNT_NAME, ACCOUNT_TYPE, AMOUNT, CATEGORY, COUNTERPARTY_NAME,
    DATE, DESCRIPTION, ID, INSTITUTION, STATUS, TX_TYPE, COUNT
  };
};
constexpr size_t FIELD_COUNT = RecordSlot::COUNT;

// The field a member name stands for, or FIELD_COUNT: the names told apart by
// length first, so that most members cost one short comparison.
size_t field_of(std::string_view key) {
  // Each case number must equal the length of the names below it: "account_last_four" and
  // "counterparty_name" both have 17 characters. A name under another length would never match,
  // and its field would stay empty.
  switch (key.size()) {
    case 2: return key == "id" ? RecordSlot::ID : FIELD_COUNT;
    case 4: return key == "date" ? RecordSlot::DATE : FIELD_COUNT;
    case 6: return key == "amount" ? RecordSlot::AMOUNT : key == "status" ? RecordSlot::STATUS : FIELD_COUNT;
    case 7: return key == "tx_type" ? RecordSlot::TX_TYPE : FIELD_COUNT;
    case 8: return key == "category" ? RecordSlot::CATEGORY : FIELD_COUNT;
    case 10: return key == "account_id" ? RecordSlot::ACCOUNT_ID : FIELD_COUNT;
    case 11: return key == "description" ? RecordSlot::DESCRIPTION : key == "institution" ? RecordSlot::INSTITUTION : FIELD_COUNT;
    case 12: return key == "account_name" ? RecordSlot::ACCOUNT_NAME : key == "account_type" ? RecordSlot::ACCOUNT_TYPE : FIELD_COUNT;
    case 17: return key == "account_last_four" ? RecordSlot::ACCOUNT_LAST_FOUR : key == "counterparty_name" ? RecordSlot::COUNTERPARTY_NAME : FIELD_COUNT;
    default: return FIELD_COUNT;
  }
}

// The order must follow RecordSlot exactly, since write uses one index for both; two swapped
// entries would still compile but exchange their texts.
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
  std::array<const json::Value*, FIELD_COUNT> found{};

  bool done() const { return at == end; }

  void step() {
    if (const size_t field = field_of(at->first); field < FIELD_COUNT) found[field] = &at->second;
    ++at;
  }

  void write(RecordFields& out) const {
    // Clearing first matters because callers such as for_range reuse the same slots: a member this
    // record lacks must not keep an earlier record's text.
    out = RecordFields{};
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
      const json::Value* value = found[i];
      if (value != nullptr && value->is_string()) out.*FIELD_MEMBERS[i] = value->get_ref<const std::string&>();
    }
  }
};

FieldWalk start_walk(const json::Value& record) {
  FieldWalk walk;
  // A record that is not an object has no members to walk, so all its fields come out empty.
  if (record.is_object()) {
    const Members& members = record.get_ref<const Members&>();
    walk.at = members.begin();
    walk.end = members.end();
  }
  return walk;
}

// Records walked side by side: each step of one walk waits on memory, and the
// steps of different walks do not wait on each other.
constexpr size_t WALKS_AT_ONCE = 16;

}  // namespace

RecordFields read_record_fields(const json::Value& record) {
  FieldWalk walk = start_walk(record);
  while (!walk.done()) walk.step();
  RecordFields out;
  walk.write(out);
  return out;
}

void read_record_fields(std::span<const json::Value> records, std::span<RecordFields> out) {
  read_record_fields(json::RecordList(records), 0, out.first(std::min(out.size(), records.size())));
}

void read_record_fields(json::RecordList records, size_t from, std::span<RecordFields> out) {
  std::array<FieldWalk, WALKS_AT_ONCE> walks;
  // The test before the subtraction keeps the unsigned difference from wrapping when `from` is
  // past the end. With 600 records, `from` 512 and 256 slots, total is 88: five batches of 16,
  // then one of 8.
  const size_t total = std::min(out.size(), records.size() > from ? records.size() - from : 0);
  for (size_t first = 0; first < total; first += WALKS_AT_ONCE) {
    const size_t count = std::min(WALKS_AT_ONCE, total - first);
    for (size_t k = 0; k < count; ++k) walks[k] = start_walk(records[from + first + k]);
    // Records may differ in member count, so passes go on until one finds every walk done: walks
    // of 3 and 5 members take five stepping passes and a sixth that ends the loop.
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

bool RecordFieldsSource::lacks_text(size_t i, std::string_view key) const {
  // Fields read beforehand no longer show whether an empty text was missing, so the answer for
  // them is false.
  if (!from_json_) return false;
  const json::Value* member = json::find(records_[i], key);
  return member == nullptr || !member->is_string();
}

}  // namespace kiru::analytics
