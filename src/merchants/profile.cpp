/*
 * Turns JSON values into products and merchant profiles, and converts two enums to and from their
 * texts. Both record readers run from tables that pair a field name with a small function storing
 * that field, so one table serves an object, read by name, and an array, read by position. Errors
 * travel back as text and gain the field or product name at each level, which gives a path to the
 * bad value. The first error ends the read, and no partly filled record is returned. The tables
 * are constant, so calls share no changing state.
 */
#include "merchants/profile.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"

namespace kiru::merchants {
namespace {

using json::Value;

// Serves both directions, writing and reading, so changing a text here makes JSON that holds the
// old one unreadable. An enumerator without a row would come out as "irregular".
constexpr std::array<std::pair<BillingFrequency, std::string_view>, 7> FREQUENCIES = {{
    {BillingFrequency::Daily, "daily"},
    {BillingFrequency::Weekly, "weekly"},
    {BillingFrequency::BiWeekly, "bi_weekly"},
    {BillingFrequency::Monthly, "monthly"},
    {BillingFrequency::Quarterly, "quarterly"},
    {BillingFrequency::Annual, "annual"},
    {BillingFrequency::Irregular, "irregular"},
}};

constexpr std::array<std::pair<MerchantClassification, std::string_view>, 5> CLASSIFICATIONS = {{
    {MerchantClassification::Cancellable, "cancellable"},
    {MerchantClassification::NonCancellable, "non_cancellable"},
    {MerchantClassification::Fee, "fee"},
    {MerchantClassification::Income, "income"},
    {MerchantClassification::Transfer, "transfer"},
}};

// Names the value found, for error messages. Scalars are shown with their content, while arrays
// and objects give only their kind, which keeps a large container out of the message.
std::string json_type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", json::dump(v));
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", json::dump(v));
    case Value::value_t::string:
      return fmt::format("string {}", json::dump(v));
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For example, read_text on the number 5 yields "invalid type: integer `5`, expected a string".
std::unexpected<std::string> invalid(const Value& v, std::string_view expected) {
  return failf("invalid type: {}, expected {}", json_type_name(v), expected);
}

Result<std::string> read_text(const Value& v) {
  if (!v.is_string()) return invalid(v, "a string");
  return v.get<std::string>();
}

Result<bool> read_flag(const Value& v) {
  if (!v.is_boolean()) return invalid(v, "a boolean");
  return v.get<bool>();
}

// Integers are accepted too: 12 reads as 12.0. A number inside a string, such as "12", is an
// error.
Result<double> read_number(const Value& v) {
  if (!v.is_number()) return invalid(v, "a number");
  return v.get<double>();
}

// One element that is not a string fails the whole list; nothing is skipped or converted.
Result<std::vector<std::string>> read_texts(const Value& v) {
  if (!v.is_array()) return invalid(v, "a sequence of strings");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Value& e : v) {
    auto t = read_text(e);
    if (!t) return std::unexpected(std::move(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

// A unit enum variant: its text, or an object {"text": null}.
template <class E, size_t N>
Result<E> read_variant(const Value& v, const std::array<std::pair<E, std::string_view>, N>& table,
                       std::string_view what) {
  // Points into `v` itself, so the text is compared without a copy.
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // This check also makes the begin() below valid to dereference: {} stops here with length 0.
    // {"monthly": null} passes and reads like "monthly", while {"monthly": 1} fails on its value.
    if (v.size() != 1) return failf("invalid length {}, expected one {} variant", v.size(), what);
    auto it = v.begin();
    if (!it.value().is_null()) return invalid(it.value(), "unit variant");
    text = &it.key();
  } else {
    return invalid(v, fmt::format("a {} text", what));
  }
  for (const auto& [value, name] : table) {
    // The match is exact, case included: "Monthly" is an unknown variant.
    if (*text == name) return value;
  }
  return failf("unknown variant `{}` of {}", text::quoted_excerpt(*text), what);
}

// JSON null means no frequency is given, which differs from the text "irregular", a frequency of
// its own.
Result<std::optional<BillingFrequency>> read_frequency(const Value& v) {
  if (v.is_null()) return std::optional<BillingFrequency>{};
  auto f = read_variant(v, FREQUENCIES, "billing frequency");
  if (!f) return std::unexpected(std::move(f.error()));
  return std::optional<BillingFrequency>{*f};
}

Result<std::optional<std::string>> read_opt_text(const Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto t = read_text(v);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::optional<std::string>{std::move(*t)};
}

// Null gives an empty optional, so an unknown amount stays distinct from 0.
Result<std::optional<double>> read_opt_number(const Value& v) {
  if (v.is_null()) return std::optional<double>{};
  auto n = read_number(v);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<double>{*n};
}

// Fills `out` in place (an expected holding the map trips a false warning in g++ 12).
Status read_products(const Value& v, std::unordered_map<std::string, ProductInfo>& out) {
  if (!v.is_object()) return invalid(v, "a map of products");
  // Entries already in `out` are replaced, not merged. After an error it may hold the products
  // read before the bad one, so the caller must discard it, as read_merchant_profile does by
  // returning only the error.
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto p = read_product_info(it.value());
    if (!p) return failf("product `{}`: {}", it.key(), p.error());
    out.emplace(it.key(), std::move(*p));
  }
  return ok();
}

// Stores the result of `r` into `dst`, or passes the error on.
template <class T, class U>
Status assign(T& dst, Result<U> r) {
  // `dst` is touched only on success, so a failed read leaves the field's earlier value.
  if (!r) return std::unexpected(std::move(r.error()));
  dst = std::move(*r);
  return ok();
}

using ProfileField = Status (*)(MerchantProfile&, const Value&);

// `required` is consulted only for the object form; the array form ensures the same through its
// minimum length.
struct FieldRule {
  std::string_view name;
  bool required;
  ProfileField read;
};

// In field order: index i is also position i of the array form.
const std::array<FieldRule, 23> PROFILE_FIELDS = {{
    {"merchant_name", true, [](MerchantProfile& p, const Value& v) { return assign(p.merchant_name, read_text(v)); }},
    {"merchant_type", true, [](MerchantProfile& p, const Value& v) { return assign(p.merchant_type, read_text(v)); }},
    {"display_category", true,
     [](MerchantProfile& p, const Value& v) { return assign(p.display_category, read_text(v)); }},
    {"functional_group", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.functional_group, read_text(v)); }},
    {"domain", false, [](MerchantProfile& p, const Value& v) { return assign(p.domain, read_text(v)); }},
    {"display_name", false, [](MerchantProfile& p, const Value& v) { return assign(p.display_name, read_text(v)); }},
    {"products", true, [](MerchantProfile& p, const Value& v) { return read_products(v, p.products); }},
    {"is_essential", true, [](MerchantProfile& p, const Value& v) { return assign(p.is_essential, read_flag(v)); }},
    {"source", true, [](MerchantProfile& p, const Value& v) { return assign(p.source, read_text(v)); }},
    {"confidence", true,
     [](MerchantProfile& p, const Value& v) -> Status {
       // Read as a double and narrowed to float. The range is not checked here: 7 is stored as 7,
       // and limiting to 0..1 is left to confine_outside_profile.
       auto n = read_number(v);
       if (!n) return std::unexpected(std::move(n.error()));
       p.confidence = static_cast<float>(*n);
       return ok();
     }},
    {"updated_at", true, [](MerchantProfile& p, const Value& v) { return assign(p.updated_at, read_text(v)); }},
    {"aliases", false, [](MerchantProfile& p, const Value& v) { return assign(p.aliases, read_texts(v)); }},
    {"abbreviations", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.abbreviations, read_texts(v)); }},
    {"prefix_patterns", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.prefix_patterns, read_texts(v)); }},
    {"billing_frequency", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.billing_frequency, read_frequency(v)); }},
    {"amount_variability", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.amount_variability, read_opt_text(v)); }},
    {"typical_amount_min", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.typical_amount_min, read_opt_number(v)); }},
    {"typical_amount_max", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.typical_amount_max, read_opt_number(v)); }},
    {"could_be_transfer", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.could_be_transfer, read_flag(v)); }},
    {"could_be_payroll", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.could_be_payroll, read_flag(v)); }},
    {"processor_masks_merchant", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.processor_masks_merchant, read_flag(v)); }},
    {"has_location_noise", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.has_location_noise, read_flag(v)); }},
    {"needs_user_confirmation", false,
     [](MerchantProfile& p, const Value& v) { return assign(p.needs_user_confirmation, read_flag(v)); }},
}};

// The shortest array that still holds every required field.
constexpr size_t MIN_POSITIONAL = 11;

using ProductField = Status (*)(ProductInfo&, const Value&);

// The order is the array form's layout, so moving a row changes the meaning of stored arrays. All
// five fields are required in both forms. "classification" and "cancellable" are read
// independently, and nothing here checks that they agree.
const std::array<std::pair<std::string_view, ProductField>, 5> PRODUCT_FIELDS = {{
    {"product_type", [](ProductInfo& p, const Value& v) { return assign(p.product_type, read_text(v)); }},
    {"classification",
     [](ProductInfo& p, const Value& v) {
       return assign(p.classification, read_variant(v, CLASSIFICATIONS, "classification"));
     }},
    {"typical_category", [](ProductInfo& p, const Value& v) { return assign(p.typical_category, read_text(v)); }},
    {"is_recurring", [](ProductInfo& p, const Value& v) { return assign(p.is_recurring, read_flag(v)); }},
    {"cancellable", [](ProductInfo& p, const Value& v) { return assign(p.cancellable, read_flag(v)); }},
}};

}  // namespace

std::string_view billing_frequency_text(BillingFrequency f) {
  for (const auto& [value, name] : FREQUENCIES) {
    if (value == f) return name;
  }
  // Reached only for a value without a table row, so callers always get a usable text.
  return "irregular";
}

// Unlike read_variant, this reports an unknown text as an empty result without a message, and
// takes only the bare text.
std::optional<BillingFrequency> billing_frequency_from_text(std::string_view text) {
  for (const auto& [value, name] : FREQUENCIES) {
    if (text == name) return value;
  }
  return std::nullopt;
}

std::string_view classification_text(MerchantClassification c) {
  for (const auto& [value, name] : CLASSIFICATIONS) {
    if (value == c) return name;
  }
  return "cancellable";
}

std::optional<MerchantClassification> classification_from_text(std::string_view text) {
  for (const auto& [value, name] : CLASSIFICATIONS) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// Accepts an array of exactly five elements or an object with all five names. Unlike a profile's
// array, a product's cannot leave out trailing elements.
Result<ProductInfo> read_product_info(const Value& v) {
  ProductInfo p;
  if (v.is_array()) {
    if (v.size() != PRODUCT_FIELDS.size()) {
      return failf("invalid length {}, expected a product of {} elements", v.size(), PRODUCT_FIELDS.size());
    }
    for (size_t i = 0; i < PRODUCT_FIELDS.size(); ++i) {
      auto st = PRODUCT_FIELDS[i].second(p, v[i]);
      if (!st) return failf("{}: {}", PRODUCT_FIELDS[i].first, st.error());
    }
    return p;
  }
  if (!v.is_object()) return invalid(v, "a product");
  // The size must equal the number of rows in PRODUCT_FIELDS, since set() and test() throw for a
  // position beyond it. The same holds for the profile's bitset of 23.
  std::bitset<5> seen;
  for (size_t i = 0; i < PRODUCT_FIELDS.size(); ++i) {
    auto it = v.find(PRODUCT_FIELDS[i].first);
    // Absence is judged only after every present field was read, so an object with a wrongly typed
    // field and a missing one reports the wrong type.
    if (it == v.end()) continue;
    auto st = PRODUCT_FIELDS[i].second(p, *it);
    if (!st) return failf("{}: {}", PRODUCT_FIELDS[i].first, st.error());
    seen.set(i);
  }
  for (size_t i = 0; i < PRODUCT_FIELDS.size(); ++i) {
    if (!seen.test(i)) return failf("missing field `{}`", PRODUCT_FIELDS[i].first);
  }
  return p;
}

// Fields that the JSON leaves out keep the defaults of MerchantProfile. Members whose names are
// not in the table are never looked up, so an object with extra members still loads.
Result<MerchantProfile> read_merchant_profile(const Value& v) {
  MerchantProfile p;
  if (v.is_array()) {
    // The last required field, "updated_at", is at position 10, hence at least 11 elements. An
    // array of 12 also sets "aliases" and leaves the later fields at their defaults. Optional
    // fields before position 10, such as "domain", must still be present, or everything after them
    // would shift. New fields therefore belong at the end of the table.
    if (v.size() < MIN_POSITIONAL || v.size() > PROFILE_FIELDS.size()) {
      return failf("invalid length {}, expected a profile of {} to {} elements", v.size(), MIN_POSITIONAL,
                   PROFILE_FIELDS.size());
    }
    for (size_t i = 0; i < v.size(); ++i) {
      auto st = PROFILE_FIELDS[i].read(p, v[i]);
      if (!st) return failf("{}: {}", PROFILE_FIELDS[i].name, st.error());
    }
    return p;
  }
  if (!v.is_object()) return invalid(v, "a merchant profile");
  std::bitset<23> seen;
  for (size_t i = 0; i < PROFILE_FIELDS.size(); ++i) {
    auto it = v.find(PROFILE_FIELDS[i].name);
    if (it == v.end()) continue;
    auto st = PROFILE_FIELDS[i].read(p, *it);
    // Optional means that the key may be absent, not that its value may be null: "domain": null
    // fails here, while "billing_frequency": null passes because its reader accepts null.
    if (!st) return failf("{}: {}", PROFILE_FIELDS[i].name, st.error());
    seen.set(i);
  }
  for (size_t i = 0; i < PROFILE_FIELDS.size(); ++i) {
    // Only the first missing field in table order is named: an empty object reports
    // "merchant_name".
    if (PROFILE_FIELDS[i].required && !seen.test(i)) return failf("missing field `{}`", PROFILE_FIELDS[i].name);
  }
  return p;
}

}  // namespace kiru::merchants
