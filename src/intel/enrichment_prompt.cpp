/*
 * Assembles the text sent to the language model from a fixed head, a numbered list of merchant
 * names and a fixed tail. The head ends where the first name begins, and the tail supplies the
 * line feeds that close the list, so the builder adds only separators between names. The numbers
 * are the sole link between a reply and the names: the model is told to answer with an object
 * keyed by them.
 */
#include "intel/enrichment_prompt.h"

#include <fmt/format.h>

#include <string_view>

namespace kiru::intel {
namespace {

// Ends with a line feed so that "1. " starts a line of its own. The order for a bare JSON object
// is there because the reply is read as data, and prose or a code fence around it would get in the
// way.
constexpr std::string_view PROMPT_HEAD =
    "You are a financial transaction merchant enrichment engine. Classify each merchant for personal "
    "finance analysis.\n"
    "\n"
    "CRITICAL: Return ONLY a JSON object mapping each number to its data. No markdown, no backticks, no "
    "explanation.\n"
    "\n"
    "Merchants:\n";

// The first line feed ends the last name's line and the second leaves a blank line before the
// instructions. The member names asked for here, and repeated in the example at the end, must stay
// in step with what the reply's reader looks up. The text is appended as it is and not used as a
// format string, which is why the braces of the example are single.
constexpr std::string_view PROMPT_TAIL =
    "\n"
    "\n"
    "For each merchant, provide ALL of these fields:\n"
    "- merchant_type: subscription|loan_payment|utility|insurance|retail|restaurant|grocery|gas_station|"
    "healthcare|gym|transfer|fee|income|other\n"
    "- display_category: Entertainment|Software & Subscriptions|Food & Dining|Groceries|Shopping|"
    "Transportation|Travel|Health & Medical|Utilities & Phone|Housing|Insurance|Loan & Debt|Income|"
    "Investments|Transfers & Fees|Education|Personal Care|Charity & Gifts|Business|Tax\n"
    "- functional_group: what the service does (e.g. \"Video Streaming\", \"Cloud Storage\", \"Password "
    "Manager\")\n"
    "- domain: primary website domain (e.g. \"netflix.com\"). Empty string if unknown\n"
    "- display_name: clean UI display name (e.g. \"Netflix\" not \"NETFLIX COM\")\n"
    "- is_essential: true if loan/utility/insurance/housing payment\n"
    "- is_recurring: true if typically recurring\n"
    "- cancellable: true if user can cancel (false for loans/utilities/insurance)\n"
    "- classification: cancellable|non_cancellable|fee|income|transfer\n"
    "- aliases: string[] — all known full name variants and domains (e.g. [\"NETFLIX\", \"NETFLIX.COM\", "
    "\"NETFLIX INC\"])\n"
    "- abbreviations: string[] — short bank statement codes (e.g. [\"HD\", \"HOMEDPT\", \"WMT\"]). Include "
    "ALL known bank description abbreviations\n"
    "- prefix_patterns: string[] — startsWith patterns for matching (e.g. [\"AMZN\", \"SQ *\"]). Include "
    "patterns that appear before location/store numbers\n"
    "- billing_frequency: daily|weekly|bi_weekly|monthly|quarterly|annual|irregular\n"
    "- amount_variability: fixed|variable\n"
    "- typical_amount_min: number (typical minimum charge, 0 if unknown)\n"
    "- typical_amount_max: number (typical maximum charge, 0 if unknown)\n"
    "- could_be_transfer: true if description looks like a bank/institution name (Chase, DCU, BMO, credit "
    "union)\n"
    "- could_be_payroll: true if description indicates payroll (ADP, \"PAYROLL\", direct deposit)\n"
    "- processor_masks_merchant: true if a payment processor hides the real merchant (SQ *, PAYPAL *, TST*)\n"
    "- has_location_noise: true if bank descriptions typically include city/state after the merchant name\n"
    "- confidence: 0.0-1.0 — how confident you are in this classification\n"
    "- needs_user_confirmation: true if confidence < 0.8 or the merchant is ambiguous\n"
    "\n"
    "RULES:\n"
    "- NEVER set could_be_transfer or is_income for known retail/subscription merchants\n"
    "- Bank names (Chase, Wells Fargo, DCU, BMO, Fidelity) MUST set could_be_transfer: true\n"
    "- abbreviations[] is CRITICAL — include ALL known bank statement short codes for the merchant\n"
    "\n"
    "Example:\n"
    "{\"1\": {\"merchant_type\": \"subscription\", \"display_category\": \"Entertainment\", "
    "\"functional_group\": \"Video Streaming\", \"domain\": \"netflix.com\", \"display_name\": \"Netflix\", "
    "\"is_essential\": false, \"is_recurring\": true, \"cancellable\": true, \"classification\": "
    "\"cancellable\", \"aliases\": [\"NETFLIX\", \"NETFLIX.COM\", \"NETFLIX INC\"], \"abbreviations\": "
    "[\"NFLX\"], \"prefix_patterns\": [\"NETFLIX\"], \"billing_frequency\": \"monthly\", "
    "\"amount_variability\": \"fixed\", \"typical_amount_min\": 6.99, \"typical_amount_max\": 22.99, "
    "\"could_be_transfer\": false, \"could_be_payroll\": false, \"processor_masks_merchant\": false, "
    "\"has_location_noise\": false, \"confidence\": 0.98, \"needs_user_confirmation\": false}}";

}  // namespace

std::string build_merchant_enrichment_prompt(std::span<const std::string> names) {
  std::string prompt(PROMPT_HEAD);
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, so two names give "1. NETFLIX COM", a
    // line feed, then "2. SQ *CAFE", with nothing after the last.
    if (i > 0) prompt += '\n';
    // Numbering starts at 1, so reply key "3" belongs to names[2]. The name is a format argument,
    // so braces inside it are copied literally.
    prompt += fmt::format("{}. {}", i + 1, names[i]);
  }
  prompt += PROMPT_TAIL;
  return prompt;
}

}  // namespace kiru::intel
