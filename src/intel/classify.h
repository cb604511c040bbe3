// Profiles for merchant names the store does not know, asked of the user's
// language model (balanced tier) twenty names per request. Classification never
// fails: every problem is logged and only makes the result smaller. Blocks the
// calling thread, one request at a time, each up to a minute. Holds no lock and
// touches no store; thread-safe.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "llm/config.h"
#include "merchants/merchant_store.h"

namespace kiru::intel {

// Names per model request.
inline constexpr size_t CLASSIFY_CHUNK = 20;

// Name -> the profile the model's reply gave it (source "agent", no update time),
// for the names whose number the reply answered. An empty list reads no settings.
merchants::MerchantProfileMap classify_merchants_with_llm(std::span<const std::string> names);
// The same with the settings supplied by `resolve`, called once unless `names` is
// empty.
merchants::MerchantProfileMap classify_merchants_with_llm(
    std::span<const std::string> names, const std::function<std::optional<llm::LlmConfig>()>& resolve);

// Sends one prompt: to KIRU_ANTHROPIC_API_URL + "/v1/messages" when the provider
// is exactly "anthropic", else to base_url (trailing "/" removed) +
// "/chat/completions"; a client of its own, 60 s, one attempt, no redirects.
// Returns the reply text unchanged ("" when the reply has none). Error: the
// client's text, "Network error: …", "API error: " and the whole error body, or
// the client's decoding text for a success body that is not JSON.
Result<std::string> send_enrichment_request(const llm::LlmConfig& config, std::string_view prompt);

}  // namespace kiru::intel
