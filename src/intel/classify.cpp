/*
 * Turns merchant names into profiles by asking a language model about them chunk by chunk, one
 * request after another. The provider config is resolved once and used for every chunk. Each reply
 * is stripped of code fences and parsed as an object keyed by item number, and its entries are
 * merged into one map under the names that were sent. A chunk whose request or parse fails is
 * logged and dropped, so the result can lack names and the caller gets no error.
 */
#include "intel/classify.h"

#include <chrono>

#include "common/json.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/text.h"
#include "intel/enrichment_prompt.h"
#include "merchants/profile_builders.h"
#include "llm/provider_request.h"
#include "platform/http.h"

#define LOG_TARGET "kiru::intel::classify"

namespace kiru::intel {
namespace {

namespace http = platform::http;
using json::Value;

constexpr auto ENRICHMENT_TIMEOUT = std::chrono::seconds(60);
constexpr size_t PARSE_PREVIEW_BYTES = 200;
constexpr std::string_view FENCE = "```";
constexpr std::string_view JSON_FENCE = "```json";

// The text member `key` of the first element of the array member `list`, else "".
std::string first_text(const Value& reply, std::string_view list, std::string_view holder, std::string_view key) {
  const Value* items = json::find(reply, list);
  if (items == nullptr || !items->is_array() || items->empty()) return {};
  const Value* owner = &items->front();
  // An empty holder means the text sits directly in the first element, as in content[0].text;
  // otherwise it is one level down, as in choices[0].message.content.
  if (!holder.empty()) {
    owner = json::find(*owner, holder);
    if (owner == nullptr) return {};
  }
  return json::get_string(*owner, key);
}

// The reply without surrounding white space and code fences.
std::string_view strip_fences(std::string_view reply) {
  // The longer fence has to go first: removing the plain one from "```json" would leave the word
  // "json" in front of the object and break the parse.
  reply = text::trim(reply);
  while (reply.starts_with(JSON_FENCE)) reply.remove_prefix(JSON_FENCE.size());
  while (reply.starts_with(FENCE)) reply.remove_prefix(FENCE.size());
  while (reply.ends_with(FENCE)) reply.remove_suffix(FENCE.size());
  // Trims again because the line feeds just inside the fences are exposed only now.
  return text::trim(reply);
}

// The item number a reply key stands for: digits with at most one leading "+",
// from 1 to `count`.
std::optional<size_t> item_number(const std::string& key, size_t count) {
  // With a count of 3, "3" gives 3, while "0", "4" and "x" give nothing.
  auto n = numbers::parse_u64(key);
  if (!n || *n == 0 || *n > count) return std::nullopt;
  return static_cast<size_t>(*n);
}

void classify_chunk(const llm::LlmConfig& config, std::span<const std::string> chunk, size_t number,
                    merchants::MerchantProfileMap& result) {
  log::debug(LOG_TARGET, "[MerchantIntel] Chunk {}: classifying {} merchants via {} ({})", number, chunk.size(),
             config.provider, config.model);
  auto reply = send_enrichment_request(config, build_merchant_enrichment_prompt(chunk));
  if (!reply) {
    log::debug(LOG_TARGET, "[MerchantIntel] Chunk {} FAILED: {}", number, reply.error());
    return;
  }
  log::debug(LOG_TARGET, "[MerchantIntel] Chunk {} got {} chars", number, reply->size());
  const std::string_view cleaned = strip_fences(*reply);
  auto parsed = json::parse_or_error(cleaned);
  if (!parsed) {
    log::debug(LOG_TARGET, "[MerchantIntel] Chunk {} PARSE FAILED: {} — {}", number, parsed.error(),
               text::cut_bytes(cleaned, PARSE_PREVIEW_BYTES));
    return;
  }
  if (!parsed->is_object()) return;
  // Members come in byte order of their keys, so of "01" and "1" the latter wins.
  for (const auto& [key, item] : parsed->items()) {
    auto n = item_number(key, chunk.size());
    if (!n) continue;
    // Item numbers start at 1 and the chunk at 0. The profile is filed under the name that was
    // sent, whatever name the model's item may hold.
    const std::string& name = chunk[*n - 1];
    result.insert_or_assign(name, merchants::profile_from_llm_item(name, item));
  }
}

}  // namespace

Result<std::string> send_enrichment_request(const llm::LlmConfig& config, std::string_view prompt) {
  http::HttpClientConfig client_config;
  client_config.timeout = ENRICHMENT_TIMEOUT;
  client_config.follow_redirects = false;
  auto client = http::HttpClient::create(std::move(client_config));
  if (!client) return fail(client.error());

  const bool anthropic = config.provider == "anthropic";
  auto response = client->send(llm::provider_request(
      config, llm::prompt_body(config.model, prompt, {{"max_tokens", 4096}, {"temperature", 0.0}})));
  if (!response) return failf("Network error: {}", response.error().describe());
  if (!response->is_success()) {
    auto body = response->text_lossy();
    // If the error body cannot be read, the message is built from an empty text, so the call still
    // fails as an API error.
    return failf("API error: {}", text::quoted_excerpt(body ? *body : std::string()));
  }
  auto reply = response->json();
  if (!reply) return fail(reply.error().describe());
  // A reply without the expected text gives an empty string, not an error; classify_chunk then
  // drops it at the parse.
  return anthropic ? first_text(*reply, "content", "", "text") : first_text(*reply, "choices", "message", "content");
}

merchants::MerchantProfileMap classify_merchants_with_llm(
    std::span<const std::string> names, const std::function<std::optional<llm::LlmConfig>()>& resolve) {
  merchants::MerchantProfileMap result;
  // Comes before the lookup, so an empty list neither resolves a config nor logs the warning.
  if (names.empty()) return result;
  // Calling an empty std::function would throw, so a missing resolver counts as having no config.
  const std::optional<llm::LlmConfig> config = resolve ? resolve() : std::nullopt;
  if (!config) {
    log::warn(LOG_TARGET, "[MerchantIntel] NO LLM CONFIG — cannot classify. Configure in Settings > AI.");
    return result;
  }
  size_t number = 1;
  // The last chunk takes what is left: were the chunk size 20, 45 names would go out as 20, 20 and
  // 5.
  for (size_t at = 0; at < names.size(); at += CLASSIFY_CHUNK, ++number) {
    classify_chunk(*config, names.subspan(at, std::min(CLASSIFY_CHUNK, names.size() - at)), number, result);
  }
  return result;
}

merchants::MerchantProfileMap classify_merchants_with_llm(std::span<const std::string> names) {
  return classify_merchants_with_llm(names, &llm::resolve_balanced_llm_config);
}

}  // namespace kiru::intel

#undef LOG_TARGET
