#include <array>

#include "common/log.h"
#include "common/text.h"
#include "llm/commands.h"
#include "llm/config.h"
#include "llm/connection_check.h"
#include "vault/vault_store.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::llm::commands"

namespace kiru::llm {
namespace {

// Providers whose vault keys the page is shown.
constexpr std::array<std::string_view, 10> SHOWN_PROVIDERS = {
    "anthropic", "openai", "google", "deepseek", "mistral",
    "xai",       "groq",   "cohere", "openrouter", "kiru_pro"};

// Providers whose keys the page may store.
constexpr std::array<std::string_view, 10> STORED_PROVIDERS = {
    "anthropic", "openai", "google", "deepseek", "mistral",
    "xai",       "groq",   "cohere", "openrouter", "ollama"};

bool is_stored_provider(std::string_view name) {
  for (auto p : STORED_PROVIDERS) {
    if (p == name) return true;
  }
  return false;
}

// A file entry as the page may see it: a text that is not already a mask is
// masked, so a key that reached the file in clear is never shown whole.
json::Value shown_file_key(const json::Value& value) {
  if (!value.is_string()) return value;
  const auto& s = value.get_ref<const std::string&>();
  if (text::contains(s, MASK_MARK)) return value;
  return mask_api_key(s);
}

// Keys never belong in the settings, at the top or inside a tier.
void drop_api_key_members(json::Value& settings) {
  settings.erase("api_key");
  auto tiers = settings.find("tiers");
  if (tiers == settings.end() || !tiers->is_object()) return;
  for (auto& [name, tier] : tiers->items()) {
    if (tier.is_object()) tier.erase("api_key");
  }
}

}  // namespace

std::string mask_api_key(std::string_view key) {
  std::u32string chars = text::to_u32(text::lossy_utf8(key));
  if (chars.empty()) return "";
  if (chars.size() <= 10) return std::string(MASK_MARK);
  return text::from_u32(chars.substr(0, 4)) + std::string(MASK_MARK) +
         text::from_u32(chars.substr(chars.size() - 4));
}

Result<json::Value> load_llm_config() {
  std::optional<json::Value> read = read_llm_config_file();
  json::Value settings = read && read->is_object() ? std::move(*read) : default_llm_config();

  json::Value shown = json::Value::object();
  for (auto provider : SHOWN_PROVIDERS) {
    auto key = vault::vault_entry_get(provider_key_entry(provider));
    if (!key || !*key || (*key)->empty()) continue;
    shown[std::string(provider)] = mask_api_key(**key);
  }
  const json::Value* file_keys = json::find(settings, "provider_keys");
  if (file_keys != nullptr && file_keys->is_object()) {
    for (const auto& [name, value] : file_keys->items()) {
      if (!shown.contains(name)) shown[name] = shown_file_key(value);
    }
  }
  settings["provider_keys"] = std::move(shown);
  drop_api_key_members(settings);
  return settings;
}

Result<json::Value> save_llm_config(const json::Value& config) {
  if (!config.is_object()) return fail("Invalid LLM config: expected a JSON object");

  json::Value saved = json::Value::object();
  const json::Value* keys = json::find(config, "provider_keys");
  if (keys != nullptr && keys->is_object()) {
    for (const auto& [provider, value] : keys->items()) {
      if (provider == "kiru_pro") continue;  // its key lives on the server
      if (!is_stored_provider(provider)) {
        log::warn(LOG_TARGET, "[LLM] Ignoring unknown provider: {}", provider);
        continue;
      }
      if (!value.is_string()) continue;
      const auto& key = value.get_ref<const std::string&>();
      if (key.empty()) continue;  // keeps the stored key
      if (text::contains(key, MASK_MARK)) {
        saved[provider] = key;  // the page sent back what it was shown
        continue;
      }
      if (auto st = vault::vault_entry_set(provider_key_entry(provider), key); !st) {
        return fail(std::move(st.error()));
      }
      saved[provider] = mask_api_key(key);
    }
  }

  json::Value stored = config;
  stored["provider_keys"] = std::move(saved);
  drop_api_key_members(stored);
  if (auto st = write_llm_config_file(json::dump_pretty_bounded(stored)); !st) {
    return fail(std::move(st.error()));
  }
  return json::Value{{"status", "saved"}};
}

Result<json::Value> test_llm_connection(const std::string& provider, const std::string& api_key,
                                        const std::string& model,
                                        const std::optional<std::string>& base_url) {
  return connection::run_connection_test(provider, api_key, model, base_url,
                                         &platform::http::resolve_host);
}

}  // namespace kiru::llm

#undef LOG_TARGET
