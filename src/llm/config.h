// Which language model a caller reaches for a tier: the provider table, the
// settings file "llm_config.json" and the tier resolution, which reads that file
// and the vault anew on every call. Keys live only in the vault. Thread-safe: no
// state of its own, the vault orders its reads.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::llm {

// The two tiers; each is the other's fallback. Their names ("balanced", "power")
// are the members of the settings file's "tiers".
enum class LlmTier { Balanced, Power };
std::string_view tier_name(LlmTier tier);

// Resolved model access for one tier. provider, api_key and model are never empty.
struct LlmConfig {
  std::string provider;  // exactly as stored in the tier settings
  std::string api_key;
  std::string model;     // stored model, else the tier's default for the provider
  std::string base_url;  // no trailing "/"
};

// A default-model column of the provider table; total, never empty.
using DefaultModelFn = std::string (*)(std::string_view provider);
std::string default_model_balanced(std::string_view provider);
std::string default_model_power(std::string_view provider);

// The provider table's base address (names it does not list get OpenAI's row).
// Anthropic's follows KIRU_ANTHROPIC_API_URL.
std::string llm_provider_base_url(std::string_view provider);

// The vault entry holding a provider's key: "llm.{provider}_api_key".
std::string provider_key_entry(std::string_view provider);
inline constexpr std::string_view KIRU_PRO_SERVER_KEY_ENTRY = "llm.kiru_pro_server_key";

// user_data_dir() joined with "llm_config.json".
std::filesystem::path llm_config_path();
// A fresh copy of the settings used when there is no usable file: both tiers on
// "anthropic" with the default model, no provider keys.
json::Value default_llm_config();

// The settings file parsed, or nullopt when it is missing, unreadable or not JSON.
std::optional<json::Value> read_llm_config_file();
// Replaces the settings file with `text` through a temporary file beside it and a
// rename, so a reader sees the old or the new file, never half of one.
// Error: the operating system's text, "Permission denied (os error 13)".
Status write_llm_config_file(std::string_view text);

// The access of tier `wanted` (the settings of `fallback` when the file has no
// `wanted` tier at all), with models defaulted by `default_model`. nullopt when
// the file, the tier, its provider or the key is missing or unusable; never fails
// otherwise.
std::optional<LlmConfig> resolve_llm_config(LlmTier wanted, LlmTier fallback,
                                            DefaultModelFn default_model);
std::optional<LlmConfig> resolve_balanced_llm_config();
std::optional<LlmConfig> resolve_power_llm_config();

}  // namespace kiru::llm
