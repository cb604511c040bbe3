// The distinct cleaned merchant names of many descriptions, as the merchant pass
// of the spending analysis reads them. Pure, and safe from any thread; a long
// list is cleaned on threads of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::analytics {

class RecordFieldsSource;

// normalize_merchant_name of each description, without empty names and repeats,
// in first-seen order. Each distinct description is cleaned once: transactions
// repeat a few hundred descriptions many times over.
std::vector<std::string> distinct_merchant_names(std::span<const std::string_view> descriptions);

// The distinct descriptions of a list in first-seen order (views into it) and
// the cleaned name of each, index for index: what distinct_merchant_names works
// from, for a caller that needs the names of the descriptions too. `of_each`
// gives, for each description of the list, its index in the two.
struct CleanedDescriptions {
  std::vector<std::string_view> descriptions;
  std::vector<std::string> names;
  std::vector<uint32_t> of_each;
  // The distinct non-empty names as cleaned, each by where it first comes in `names`.
  std::vector<uint32_t> first_of_name;
  // For each entry of `names`, its name's index in `first_of_name` (NO_NAME for
  // an empty name): equal names, equal ids, for detectors that count by name.
  std::vector<uint32_t> name_ids;
  static constexpr uint32_t NO_NAME = UINT32_MAX;

  // The cleaned name of the list's description i.
  const std::string& name_of(size_t i) const { return names[of_each[i]]; }
  // And its id.
  uint32_t name_id_of(size_t i) const { return name_ids[of_each[i]]; }
};
CleanedDescriptions clean_distinct_descriptions(std::span<const std::string_view> descriptions);
// The same of the records' descriptions, in record order.
CleanedDescriptions clean_record_descriptions(const RecordFieldsSource& records);
// distinct_merchant_names of the list `cleaned` was made from.
std::vector<std::string> distinct_merchant_names_of(const CleanedDescriptions& cleaned);

// Calls work(begin, end) over [0, count) in slices on threads of their own,
// sized for work of a few microseconds per description: the cleaning below, and
// what callers work out of each distinct description of a list.
void in_description_slices(size_t count, const std::function<void(size_t begin, size_t end)>& work);

// normalize_merchant_name of each description, index for index; a long list is
// cleaned in slices on threads of their own.
std::vector<std::string> normalize_merchant_names(std::span<const std::string_view> descriptions);

}  // namespace kiru::analytics
