/*
 * Explains one bank description by first splitting it into its originator and entry kind. When
 * both are present and the kind is a familiar one, a fixed sentence answers without a model call.
 * Otherwise the model is asked, and with no model or a failed call the parsed summary or the
 * description itself stands in. The "source" value tells which way was taken: "rule", "llm" or
 * "parse_only".
 */
#include "questions/explain.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "analytics/bank_descriptor.h"
#include "common/text.h"
#include "llm/config.h"
#include "llm/transport.h"

namespace kiru::questions {

namespace {

// The sentence for an ACH-style entry whose kind tells what it is, else none.
std::optional<std::string> fixed_reading(std::string_view company, std::string_view kind, std::string_view amount) {
  // Lower-cased once so the substring tests below ignore letter case.
  const std::string k = text::ascii_lower(kind);
  const auto has = [&](std::string_view word) { return k.find(word) != std::string::npos; };
  // The order decides mixed kinds: "ACH PMT" reads as a payment and "ACH TRANSFER" as a transfer,
  // since the general ACH test comes last.
  if (has("payment") || has("pmt")) {
    return fmt::format(
        "Payment to **{}** for **{}**. This is a scheduled bill payment or credit card payment you initiated.", company,
        amount);
  }
  if (has("transfer")) {
    return fmt::format(
        "Transfer initiated by **{}**. This is a fund transfer \u2014 likely between your accounts or to another bank.",
        company);
  }
  if (has("ach") || has("direct")) {
    return fmt::format(
        "ACH transaction with **{}** for **{}**. ACH (Automated Clearing House) is how banks move money "
        "electronically \u2014 commonly used for bill payments and direct deposits.",
        company, amount);
  }
  // A kind such as "PAYROLL" holds none of the words, so the caller goes on to the model.
  return std::nullopt;
}

std::string explain_prompt(std::string_view description, std::string_view amount) {
  // The description goes in as an argument, so braces inside it are not read as format fields.
  return fmt::format(
      "Explain this bank transaction in 1-2 plain English sentences. Who is the merchant/company? What is this charge "
      "likely for?\n"
      "\n"
      "Transaction: \"{}\"\n"
      "Amount: {}\n"
      "\n"
      "Be specific and helpful. If you recognize the company, explain what they do. If it's a payment to a credit "
      "card or loan, say so. If it contains ACH codes (DES:, INDN:, CO ID:, WEB, PPD), decode them for the user. Keep "
      "it concise.",
      description, amount);
}

}  // namespace

Result<json::Value> explain_transaction(std::string_view description_in, std::string_view amount) {
  const std::string_view description = text::trim(description_in);
  if (description.empty()) return fail("No description provided");
  const analytics::ParsedDescriptor parsed = analytics::parse_bank_descriptor(description);
  const std::string company(text::trim(parsed.originator));
  // The text to show when no better explanation exists: the parsed summary, or the trimmed
  // description when the parser gave none.
  const std::string summary_or_text = parsed.display.empty() ? std::string(description) : parsed.display;

  // The summary may be empty here and stays so on the rule and parse-only ways; only a model
  // answer replaces it.
  json::Value out = {{"parsed_company", company}, {"clean_summary", parsed.display}};
  // The fixed sentences name the company, so an entry without one skips them.
  if (!company.empty() && !parsed.entry_description.empty()) {
    if (auto sentence = fixed_reading(company, parsed.entry_description, amount)) {
      out["explanation"] = std::move(*sentence);
      out["source"] = "rule";
      return out;
    }
  }
  const std::optional<llm::LlmConfig> config = llm::resolve_balanced_llm_config();
  if (!config) {
    out["explanation"] = summary_or_text;
    out["source"] = "parse_only";
    return out;
  }
  const Result<std::string> reply = llm::call_llm(*config, explain_prompt(description, amount));
  if (reply) {
    out["explanation"] = std::string(text::trim(*reply));
    // Fills in the description where the parser left the summary empty.
    out["clean_summary"] = summary_or_text;
    out["source"] = "llm";
  } else {
    out["explanation"] = summary_or_text;
    out["source"] = "parse_only";
    // This key separates a failed call from the case of no configured model, as both report
    // "parse_only".
    out["error"] = reply.error();
  }
  return out;
}

}  // namespace kiru::questions
