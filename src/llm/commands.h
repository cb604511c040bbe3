// The page's language-model settings commands and the provider connection test.
// Provider keys go to the vault; the page and "llm_config.json" only ever see
// masked keys. Thread-safe: every command may run on any task at once (the vault
// orders its own writes; of two saves the later file wins).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::llm {

// "••••" (four U+2022): present in every shown key.
inline constexpr std::string_view MASK_MARK = "\u2022\u2022\u2022\u2022";

// A key as the page may see it, lengths in characters: "" stays "", up to ten
// characters give the mark alone, longer keys their first four characters, the
// mark and their last four.
std::string mask_api_key(std::string_view key);

// The stored settings (or the defaults) with "provider_keys" holding the masks
// of the vault's keys, then of the file's own entries.
Result<json::Value> load_llm_config();
// Stores new keys of `config["provider_keys"]` in the vault and the settings,
// with masks only, in "llm_config.json". {"status": "saved"}, or the vault's or
// the operating system's error text.
Result<json::Value> save_llm_config(const json::Value& config);

// Sends "Say hi" to the provider with the given key, model and optional custom
// address. {"message": ..., "ok": true}, or the error text.
Result<json::Value> test_llm_connection(const std::string& provider, const std::string& api_key,
                                        const std::string& model,
                                        const std::optional<std::string>& base_url);

// Registers the three commands with the program's command registry.
void register_llm_commands(commands::Registry& r);

}  // namespace kiru::llm
