// Tier resolution over a temporary HOME: settings file, vault keys, provider table.
#include "llm/config.h"

#include <gtest/gtest.h>

#include <map>

#include "llm_home.h"

namespace kiru::llm {
namespace {

using Config = std::optional<LlmConfig>;

// Builds the expected result for a tier that resolves; one that must not resolve is written as
// std::nullopt. All four arguments are strings, so swapping two still compiles: keep the order
// provider, key, model, base.
Config make(std::string provider, std::string key, std::string model, std::string base) {
  return LlmConfig{std::move(provider), std::move(key), std::move(model), std::move(base)};
}

// The fatal check returns only from this helper, so a mismatch does not stop the caller's
// remaining cases. Once both sides agree on having a value, testing want alone makes it valid to
// dereference both.
void expect_config(const Config& got, const Config& want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (!want) return;
  EXPECT_EQ(got->provider, want->provider) << what;
  EXPECT_EQ(got->api_key, want->api_key) << what;
  EXPECT_EQ(got->model, want->model) << what;
  EXPECT_EQ(got->base_url, want->base_url) << what;
}

// Tests on this fixture write a settings file and vault keys into a temporary HOME, then ask for
// each tier. A tier resolves when the file yields a provider and the vault holds a non-empty key
// for it.
class Resolve : public LlmHome {};

TEST_F(Resolve, Table) {
  const std::string anthropic = "https://api.anthropic.com/v1";
  const std::string openai = "https://api.openai.com/v1";
  const std::string openrouter = "https://openrouter.ai/api/v1";
  // A missing file is std::nullopt, which differs from a file with unusable text; both are among
  // the cases. The vault maps full entry names to keys, and balanced and power are the results
  // expected from the same setup.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::map<std::string, std::string> vault;
    Config balanced;
    Config power;
  };
  // A tier missing from the file borrows the other's provider but takes its own default model; a
  // tier that is present but unusable borrows nothing. The provider name is used exactly as
  // written, so " google " looks up "llm. google _api_key" and gets the defaults for unknown
  // names. A model that is empty, absent or not text means the default. The provider kiru_pro
  // reads its key from a server entry, not from the usual one.
  const std::vector<Case> cases = {
      {"no file, keys stored", std::nullopt,
       {{"llm.anthropic_api_key", "sk-ant"}, {"llm.openai_api_key", "sk-oa"}}, std::nullopt,
       std::nullopt},
      {"power tier only, empty model: each tier its own default",
       R"({"tiers":{"power":{"provider":"anthropic","model":""}}})",
       {{"llm.anthropic_api_key", "sk-ant"}},
       make("anthropic", "sk-ant", "claude-sonnet-4-6", anthropic),
       make("anthropic", "sk-ant", "claude-sonnet-4-20250514", anthropic)},
      {"balanced with empty provider does not fall back",
       R"({"tiers":{"balanced":{"provider":""},"power":{"provider":"openai","model":"gpt-x"}}})",
       {{"llm.openai_api_key", "sk-oa"}}, std::nullopt, make("openai", "sk-oa", "gpt-x", openai)},
      {"balanced not an object does not fall back",
       R"({"tiers":{"balanced":"openai","power":{"provider":"openai"}}})",
       {{"llm.openai_api_key", "sk-oa"}}, std::nullopt, make("openai", "sk-oa", "gpt-4o", openai)},
      {"groq defaults and base",
       R"({"tiers":{"balanced":{"provider":"groq","model":""},"power":{"provider":"groq"}}})",
       {{"llm.groq_api_key", "gsk"}},
       make("groq", "gsk", "llama-3.1-8b-instant", "https://api.groq.com/openai/v1"),
       make("groq", "gsk", "llama-3.3-70b-versatile", "https://api.groq.com/openai/v1")},
      {"OpenAI is not openai: own key entry, last table row",
       R"({"tiers":{"balanced":{"provider":"OpenAI","model":""},"power":{"provider":"OpenAI","model":7}}})",
       {{"llm.OpenAI_api_key", "sk-caps"}, {"llm.openai_api_key", "sk-lower"}},
       make("OpenAI", "sk-caps", "gpt-4o-mini", openai), make("OpenAI", "sk-caps", "gpt-4o", openai)},
      {"OpenAI without its own entry",
       R"({"tiers":{"balanced":{"provider":"OpenAI"},"power":{"provider":"OpenAI"}}})",
       {{"llm.openai_api_key", "sk-lower"}}, std::nullopt, std::nullopt},
      {"kiru_pro without server key",
       R"({"tiers":{"balanced":{"provider":"kiru_pro"},"power":{"provider":"kiru_pro"}}})",
       {{"llm.kiru_pro_api_key", "user-key"}}, std::nullopt, std::nullopt},
      {"kiru_pro with server key",
       R"({"tiers":{"balanced":{"provider":"kiru_pro"},"power":{"provider":"kiru_pro","model":"m"}}})",
       {{"llm.kiru_pro_server_key", "srv"}}, make("kiru_pro", "srv", "openai/gpt-4o-mini", openrouter),
       make("kiru_pro", "srv", "m", openrouter)},
      {"empty stored key counts as none",
       R"({"tiers":{"balanced":{"provider":"openai"},"power":{"provider":"openai"}}})",
       {{"llm.openai_api_key", ""}}, std::nullopt, std::nullopt},
      {"provider not trimmed",
       R"({"tiers":{"balanced":{"provider":" google "}}})",
       {{"llm. google _api_key", "k"}}, make(" google ", "k", "gpt-4o-mini", openai),
       make(" google ", "k", "gpt-4o", openai)},
      {"file holds an array", R"([{"tiers":{}}])", {{"llm.anthropic_api_key", "sk-ant"}},
       std::nullopt, std::nullopt},
      {"file is not JSON", R"({"tiers":{"balanced":{"provider":"anthropic")",
       {{"llm.anthropic_api_key", "sk-ant"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case needs an empty HOME, or a file or key from the case before would still be found.
    // Teardown goes first because the framework has already set up once; it also tears down after
    // the last case, so the calls stay paired.
    TearDown();
    SetUp();
    if (c.file) write_config(*c.file);
    // Keys go in under their literal entry names, so a case can store one that the resolver must
    // not pick up.
    for (const auto& [entry, value] : c.vault) put_key(entry, value);
    expect_config(resolve_balanced_llm_config(), c.balanced, std::string(c.name) + " / balanced");
    expect_config(resolve_power_llm_config(), c.power, std::string(c.name) + " / power");
  }
}

// The first call fails although the key is stored, because there is no file yet. The second
// succeeds in the same process, so the earlier miss was not cached.
TEST_F(Resolve, ReadsTheFileAnewOnEveryCall) {
  put_key("llm.deepseek_api_key", "ds");
  EXPECT_FALSE(resolve_balanced_llm_config());
  write_config(R"({"tiers":{"balanced":{"provider":"deepseek"}}})");
  expect_config(resolve_balanced_llm_config(),
                make("deepseek", "ds", "deepseek-chat", "https://api.deepseek.com/v1"), "after save");
}

// The setting ends in a slash and the result has a single one before v1, so the trailing slash is
// dropped before the version is added.
TEST_F(Resolve, AnthropicBaseFollowsEndpointSetting) {
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", "https://127.0.0.1:9/");
  EXPECT_EQ(llm_provider_base_url("anthropic"), "https://127.0.0.1:9/v1");
}

TEST(ProviderTable, DefaultsAndBases) {
  struct Row {
    const char* provider;
    const char* base;
    const char* balanced;
    const char* power;
  };
  // Without this, an endpoint set in the caller's environment would change the anthropic row.
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", nullptr);
  // Names without a row of their own, such as ollama, the capitalised Anthropic and the empty
  // name, get the openai base and models. A provider can have its own base and still take those
  // models, as mistral, xai and cohere do.
  const std::vector<Row> rows = {
      {"anthropic", "https://api.anthropic.com/v1", "claude-sonnet-4-6", "claude-sonnet-4-20250514"},
      {"openai", "https://api.openai.com/v1", "gpt-4o-mini", "gpt-4o"},
      {"google", "https://generativelanguage.googleapis.com/v1beta/openai", "gemini-2.0-flash",
       "gemini-2.5-flash"},
      {"deepseek", "https://api.deepseek.com/v1", "deepseek-chat", "deepseek-chat"},
      {"mistral", "https://api.mistral.ai/v1", "gpt-4o-mini", "gpt-4o"},
      {"xai", "https://api.x.ai/v1", "gpt-4o-mini", "gpt-4o"},
      {"groq", "https://api.groq.com/openai/v1", "llama-3.1-8b-instant", "llama-3.3-70b-versatile"},
      {"cohere", "https://api.cohere.ai/compatibility/v1", "gpt-4o-mini", "gpt-4o"},
      {"openrouter", "https://openrouter.ai/api/v1", "gpt-4o-mini", "gpt-4o"},
      {"kiru_pro", "https://openrouter.ai/api/v1", "openai/gpt-4o-mini", "anthropic/claude-sonnet-4"},
      {"ollama", "https://api.openai.com/v1", "gpt-4o-mini", "gpt-4o"},
      {"Anthropic", "https://api.openai.com/v1", "gpt-4o-mini", "gpt-4o"},
      {"", "https://api.openai.com/v1", "gpt-4o-mini", "gpt-4o"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(llm_provider_base_url(r.provider), r.base) << r.provider;
    EXPECT_EQ(default_model_balanced(r.provider), r.balanced) << r.provider;
    EXPECT_EQ(default_model_power(r.provider), r.power) << r.provider;
  }
}

// The comparison is on the exact text, key order included. Both models are empty, which the
// resolver reads as each tier's own default.
TEST(DefaultConfig, BothTiersOnAnthropicNoKeys) {
  EXPECT_EQ(json::dump(default_llm_config()),
            R"({"provider_keys":{},"tiers":{"balanced":{"model":"","provider":"anthropic"},)"
            R"("power":{"model":"","provider":"anthropic"}}})");
}

}  // namespace
}  // namespace kiru::llm
