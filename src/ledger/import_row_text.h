// Direct readers of the JSON texts the import steps write into their staged
// rows, for the hot path of a large import: each gives what the JSON parser
// gives for those texts and leaves anything else to it.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace kiru::ledger {

// One JSON string at `pos` without \u escapes or raw control characters,
// decoded into `out`, `pos` moved past it; false (with `pos` anywhere) for
// anything else.
bool read_plain_json_string(std::string_view text, size_t& pos, std::string& out);

// json::read_string_members(text, names, out), with no parser for a flat
// object of such strings in plain ASCII and without white space.
void read_staged_string_members(std::string_view text, std::span<const std::string_view> names,
                                std::span<std::string> out);

}  // namespace kiru::ledger
