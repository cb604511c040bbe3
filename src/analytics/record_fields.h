// An analysis record's text members read in one walk of its object, for scans
// that read most of them: looking each member up by name searches the object's
// tree again every time, and the objects of 100,000 records are far from the
// cache. Pure; safe from any thread.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "analytics/flow.h"
#include "common/json.h"
#include "common/json_records.h"
#include "common/numbers.h"

namespace kiru::analytics {

// The thirteen members of an analysis record (analysis/analysis_record.h), each as
// tx_text reads it: missing or not a text reads as the empty text.
// The views borrow from the record.
struct RecordFields {
  std::string_view account_id;
  std::string_view account_last_four;
  std::string_view account_name;
  std::string_view account_type;
  std::string_view amount;
  std::string_view category;
  std::string_view counterparty_name;
  std::string_view date;
  std::string_view description;
  std::string_view id;
  std::string_view institution;
  std::string_view status;
  std::string_view tx_type;

  // "amount" as tx_amount reads it: the stored reading (numbers::read_amount), but a
  // text that is not a number is no number rather than 0, as the flow tests need.
  std::optional<double> amount_value() const { return numbers::parse_f64(amount); }

  // What the flow tests read of the record.
  FlowFields flow() const {
    return {.amount = amount_value(), .account_type = account_type, .tx_type = tx_type, .description = description};
  }
};

RecordFields read_record_fields(const json::Value& record);

// out[i] = read_record_fields(records[i]) for each record (`out` at least as
// long), several records walked side by side so that their memory reads overlap.
void read_record_fields(std::span<const json::Value> records, std::span<RecordFields> out);
// The same for records[from], records[from + 1], ... into out[0], out[1], ... as far
// as both reach.
void read_record_fields(json::RecordList records, size_t from, std::span<RecordFields> out);

// A list of records seen through their fields: fields read already, or JSON
// records whose fields are read a slice at a time, so that a long list needs no
// second copy. It owns nothing: what it views must outlive it.
class RecordFieldsSource {
 public:
  explicit RecordFieldsSource(std::span<const RecordFields> fields) : fields_(fields) {}
  explicit RecordFieldsSource(json::RecordList records) : records_(records), from_json_(true) {}

  size_t size() const { return from_json_ ? records_.size() : fields_.size(); }

  // Calls visit(fields, i) for each record i in order. The texts borrow from the
  // records; `fields` itself may last only for that call.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for_range(0, size(), std::forward<Visit>(visit));
  }
  // The same for records [begin, end) (end at most size()); calls for
  // different ranges may run at once.
  template <class Visit>
  void for_range(size_t begin, size_t end, Visit&& visit) const {
    if (!from_json_) {
      for (size_t i = begin; i < end; ++i) visit(fields_[i], i);
      return;
    }
    constexpr size_t SLICE = 256;
    std::array<RecordFields, SLICE> slice;
    for (size_t first = begin; first < end; first += SLICE) {
      const size_t count = std::min(SLICE, end - first);
      read_record_fields(records_, first, slice);
      for (size_t k = 0; k < count; ++k) visit(slice[k], first + k);
    }
  }

  // True when record i is a JSON record whose member `key` is missing or not a
  // text: what its fields cannot tell from an empty text.
  bool lacks_text(size_t i, std::string_view key) const;

 private:
  std::span<const RecordFields> fields_;
  json::RecordList records_;
  bool from_json_ = false;
};

}  // namespace kiru::analytics
