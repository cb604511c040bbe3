/*
 * Builds the whole export as one string in memory. Three bulk reads load notes, tags and splits
 * keyed by transaction id, then the filtered search passes each matching row to a callback that
 * looks the id up and appends one line. The order of the appends must follow the columns of
 * TRANSACTIONS_CSV_HEADER, which nothing here checks.
 */
#include "store/csv_export.h"

#include "store/advanced_query.h"
#include "store/notes.h"
#include "store/splits.h"
#include "store/tags.h"

namespace kiru::store {
namespace {

// `value` between double quotes, each inner quote written twice.
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    // say "hi" comes out as "say ""hi""". Commas and line feeds pass unchanged, since the outer
    // quotes keep them inside the field.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Null stands for a transaction without tags and gives an empty text; tags named food and trip
// give food;trip. Quoting is left to the caller.
std::string joined_tag_names(const std::vector<json::Value>* tags) {
  std::string names;
  if (tags == nullptr) return names;
  for (size_t i = 0; i < tags->size(); ++i) {
    if (i > 0) names += ';';
    names += json::get_string((*tags)[i], "name");
  }
  return names;
}

}  // namespace

// Call it with no store guard held: the reads below take the lock themselves, and it is not
// re-entrant.
std::string build_transactions_export_csv(const json::Value& filter) {
  // The annotations first: the rows then stream into the text without a list
  // of them, which at a whole history's size would be many times the text.
  const auto notes = get_all_tx_notes();
  const auto tags = get_tags_by_tx();
  const auto splits = get_all_tx_splits();

  std::string out(TRANSACTIONS_CSV_HEADER);
  visit_transactions_matching(filter, [&](const json::Value& row) {
    const std::string id = json::get_string(row, "id");
    const auto tag_it = tags.find(id);
    const auto note_it = notes.find(id);
    std::string category = json::get_string(row, "intel_category");
    if (category.empty()) category = "Uncategorized";
    const json::Value* amount = json::find(row, "amount");

    out += "1,";
    append_quoted(out, id);
    out += ',';
    append_quoted(out, json::get_string(row, "date"));
    out += ',';
    append_quoted(out, json::get_string(row, "description"));
    out += ',';
    append_quoted(out, json::get_string(row, "counterparty"));
    out += ',';
    // A string amount is copied as it stands, so no rounding through a double can change its
    // digits. A missing amount or one of another JSON type becomes 0.
    out += amount != nullptr && amount->is_string() ? amount->get_ref<const std::string&>() : "0";
    out += ',';
    append_quoted(out, category);
    out += ',';
    append_quoted(out, json::get_string(row, "intel_subcategory"));
    out += ',';
    append_quoted(out, json::get_string(row, "account_id"));
    out += ',';
    append_quoted(out, json::get_string(row, "tx_type"));
    out += ',';
    append_quoted(out, json::get_string(row, "status"));
    out += ',';
    out += json::get_bool(row, "excluded") ? "true" : "false";
    out += ',';
    append_quoted(out, json::get_string(row, "merchant_override"));
    out += ',';
    append_quoted(out, joined_tag_names(tag_it != tags.end() ? &tag_it->second : nullptr));
    out += ',';
    append_quoted(out, note_it != notes.end() ? std::string_view(note_it->second) : "");
    out += ',';
    out += splits.contains(id) ? "true" : "false";
    out += '\n';
  });
  return out;
}

}  // namespace kiru::store
