/*
 * Maps a provider name to its address and default models, and turns one tier of the settings file
 * into access that is ready to use. Resolution runs in a fixed order: read the file, pick the
 * tier, take its provider, fetch the key from the vault, then fill in address and model. A gap
 * before the last step ends in nullopt. Nothing is cached, so a saved change counts from the next
 * call.
 */
#include "llm/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/file_lock.h"
#include "common/files.h"
#include "platform/data_dir.h"
#include "platform/endpoints.h"
#include "vault/vault_store.h"

namespace kiru::llm {
namespace {

constexpr std::string_view OPENAI_ORIGIN = "https://api.openai.com";
constexpr std::string_view OPENROUTER_ORIGIN = "https://openrouter.ai";

// The views point at string literals, so a row can be handed out by reference for the life of the
// program. Origin and path are joined as they stand, so a path begins with "/" and does not end
// with one.
struct ProviderRow {
  std::string_view name;
  std::string_view origin;  // empty: the Anthropic endpoint setting
  std::string_view path;
  std::string_view balanced;
  std::string_view power;
};

// Lookup is by exact, case-sensitive name, so the order of rows has no effect. "kiru_pro" shares
// OpenRouter's address but has its own default models.
constexpr std::array<ProviderRow, 10> PROVIDERS = {{
    {"anthropic", "", "/v1", "claude-sonnet-4-6", "claude-sonnet-4-20250514"},
    {"openai", OPENAI_ORIGIN, "/v1", "gpt-4o-mini", "gpt-4o"},
    {"google", "https://generativelanguage.googleapis.com", "/v1beta/openai", "gemini-2.0-flash",
     "gemini-2.5-flash"},
    {"deepseek", "https://api.deepseek.com", "/v1", "deepseek-chat", "deepseek-chat"},
    {"mistral", "https://api.mistral.ai", "/v1", "gpt-4o-mini", "gpt-4o"},
    {"xai", "https://api.x.ai", "/v1", "gpt-4o-mini", "gpt-4o"},
    {"groq", "https://api.groq.com", "/openai/v1", "llama-3.1-8b-instant", "llama-3.3-70b-versatile"},
    {"cohere", "https://api.cohere.ai", "/compatibility/v1", "gpt-4o-mini", "gpt-4o"},
    {"openrouter", OPENROUTER_ORIGIN, "/api/v1", "gpt-4o-mini", "gpt-4o"},
    {"kiru_pro", OPENROUTER_ORIGIN, "/api/v1", "openai/gpt-4o-mini", "anthropic/claude-sonnet-4"},
}};

// Makes the lookup total. Because an unlisted name gets this row instead of an error, a caller
// that must refuse unknown names has to check them first.
constexpr ProviderRow OTHER_PROVIDER = {"", OPENAI_ORIGIN, "/v1", "gpt-4o-mini", "gpt-4o"};

const ProviderRow& row_of(std::string_view provider) {
  for (const auto& row : PROVIDERS) {
    if (row.name == provider) return row;
  }
  return OTHER_PROVIDER;
}

using files::os_error;

// The stored key, or nullopt for a vault error, no entry or an empty text.
std::optional<std::string> vault_key(std::string_view entry) {
  // The outer test is for a failed read, the inner one for an absent entry. Each dereference
  // relies on the test before it, so their order is fixed.
  auto value = vault::vault_entry_get(entry);
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return std::move(**value);
}

}  // namespace

std::string_view tier_name(LlmTier tier) {
  return tier == LlmTier::Balanced ? "balanced" : "power";
}

std::string default_model_balanced(std::string_view provider) {
  return std::string(row_of(provider).balanced);
}

std::string default_model_power(std::string_view provider) {
  return std::string(row_of(provider).power);
}

std::string llm_provider_base_url(std::string_view provider) {
  const ProviderRow& row = row_of(provider);
  std::string origin =
      row.origin.empty() ? platform::endpoints::anthropic_api_url() : std::string(row.origin);
  return origin + std::string(row.path);
}

std::string provider_key_entry(std::string_view provider) {
  return fmt::format("llm.{}_api_key", provider);
}

std::filesystem::path llm_config_path() { return platform::user_data_dir() / "llm_config.json"; }

json::Value default_llm_config() {
  // An empty model means "use the default": resolve_llm_config fills it in at read time, so the
  // file does not pin a model name.
  json::Value tier = {{"model", ""}, {"provider", "anthropic"}};
  return json::Value{{"provider_keys", json::Value::object()},
                     {"tiers", {{"balanced", tier}, {"power", tier}}}};
}

std::optional<json::Value> read_llm_config_file() {
  std::string text;
  // The parsed value may be any JSON type; load_llm_config tests for an object itself.
  if (files::read_file_errno(llm_config_path(), text) != 0) return std::nullopt;
  return json::parse(text);
}

Status write_llm_config_file(std::string_view text) {
  // Static, so all calls in the process share it. The lock is taken before the replacement and
  // held until the function returns.
  static std::mutex mutex;
  const std::filesystem::path path = llm_config_path();
  files::StoreLock lock(mutex, path);
  return files::replace_file(path, text);
}

std::optional<LlmConfig> resolve_llm_config(LlmTier wanted, LlmTier fallback,
                                            DefaultModelFn default_model) {
  // An absent or unparsable file becomes an empty object, which has no tiers and so ends in
  // nullopt just below.
  json::Value settings = read_llm_config_file().value_or(json::Value::object());
  const json::Value* tiers = json::find(settings, "tiers");
  if (tiers == nullptr) return std::nullopt;
  // A wanted tier that exists but is unusable does not fall back.
  const json::Value* tier = json::find(*tiers, tier_name(wanted));
  if (tier == nullptr) tier = json::find(*tiers, tier_name(fallback));
  if (tier == nullptr) return std::nullopt;

  std::string provider = json::get_string(*tier, "provider");
  if (provider.empty()) return std::nullopt;
  std::string model = json::get_string(*tier, "model");

  // The "kiru_pro" key has an entry name of its own, which does not follow the
  // "llm.{provider}_api_key" pattern.
  std::optional<std::string> key = provider == "kiru_pro"
                                       ? vault_key(KIRU_PRO_SERVER_KEY_ENTRY)
                                       : vault_key(provider_key_entry(provider));
  if (!key) return std::nullopt;

  LlmConfig config;
  config.base_url = llm_provider_base_url(provider);
  // The default follows the wanted tier even when the settings came from the fallback: a balanced
  // request served by a power tier on "anthropic" with no model gets "claude-sonnet-4-6". This
  // must run before provider is moved away on the next line.
  config.model = model.empty() ? default_model(provider) : std::move(model);
  config.provider = std::move(provider);
  config.api_key = std::move(*key);
  return config;
}

std::optional<LlmConfig> resolve_balanced_llm_config() {
  return resolve_llm_config(LlmTier::Balanced, LlmTier::Power, &default_model_balanced);
}

std::optional<LlmConfig> resolve_power_llm_config() {
  return resolve_llm_config(LlmTier::Power, LlmTier::Balanced, &default_model_power);
}

}  // namespace kiru::llm
