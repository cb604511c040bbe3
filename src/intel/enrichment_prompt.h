// The prompt that asks a language model to describe a chunk of merchant names,
// one numbered line per name, in the form profile_from_llm_item reads. Pure;
// safe from any thread.
#pragma once
#include <span>
#include <string>

namespace kiru::intel {

// The fixed instructions with `names` listed as "1. NAME", "2. NAME", … (names as
// given, joined by line feeds). The text ends without a line feed.
std::string build_merchant_enrichment_prompt(std::span<const std::string> names);

}  // namespace kiru::intel
