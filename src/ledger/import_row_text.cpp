/*
 * Reads a flat JSON object of plain strings in one pass, without building a JSON tree. The member
 * reader takes a quoted name, a colon and a quoted value in turn through the string reader, both
 * moving one shared `pos`. Text outside that narrow form goes whole to the general parser.
 */
#include "ledger/import_row_text.h"

#include <algorithm>

#include "common/json.h"

namespace kiru::ledger {
namespace {

// The members of a flat object of plain strings into `out` by name (a repeated
// name: the later one); false for any other text, `out` then partly written.
bool read_flat_plain_members(std::string_view text, std::span<const std::string_view> names,
                             std::span<std::string> out, std::string& key, std::string& value) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return false;  // the parser also checks the UTF-8
  }
  size_t pos = 1;
  if (!text.starts_with('{')) return false;
  if (text.size() == 2 && text[1] == '}') return true;
  for (;;) {
    if (!read_plain_json_string(text, pos, key)) return false;
    if (pos >= text.size() || text[pos++] != ':') return false;
    if (!read_plain_json_string(text, pos, value)) return false;
    for (size_t i = 0; i < names.size(); ++i) {
      // No break here: a name listed twice in `names` fills both slots. `out` needs at least as
      // many slots as `names`.
      if (names[i] == key) out[i] = value;
    }
    if (pos >= text.size()) return false;
    const char next = text[pos++];
    if (next == '}') return pos == text.size();
    if (next != ',') return false;
  }
}

}  // namespace

bool read_plain_json_string(std::string_view text, size_t& pos, std::string& out) {
  out.clear();
  if (pos >= text.size() || text[pos] != '"') return false;
  // `plain` marks the start of the run not yet copied. For "a\nb" the backslash flushes a, the
  // switch adds a line feed, and the closing quote flushes b.
  size_t plain = ++pos;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    // Unsigned, because a signed char from 0x80 up would be negative and be taken for a control
    // character.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '"') {
      out.append(text.data() + plain, pos - plain);
      ++pos;
      return true;
    }
    if (c != '\\') continue;
    out.append(text.data() + plain, pos - plain);
    if (++pos >= text.size()) return false;
    switch (text[pos]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return false;
    }
    plain = pos + 1;
  }
  return false;
}

void read_staged_string_members(std::string_view text, std::span<const std::string_view> names,
                                std::span<std::string> out) {
  // Kept per thread so that their capacity is reused from row to row.
  thread_local std::string key, value;
  for (std::string& s : out) s.clear();
  if (!read_flat_plain_members(text, names, out, key, value)) json::read_string_members(text, names, out);
}

}  // namespace kiru::ledger
