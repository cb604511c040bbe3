// load_llm_config / save_llm_config over a temporary HOME, and the key mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "llm/commands.h"
#include "llm_home.h"

namespace kiru::llm {
namespace {

const std::string M = std::string(MASK_MARK);

TEST(MaskApiKey, Table) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a", M},
      {"0123456789", M},
      {"0123456789A", "0123" + M + "789A"},
      {"sk-ant-api03-secret-tail", "sk-a" + M + "tail"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", M},  // ten characters, 20 bytes
      {"\u00e9\u00e8\u00ea\u00ebmiddle\u20ac\u00fc\u00f6\u00e4",
       "\u00e9\u00e8\u00ea\u00eb" + M + "\u20ac\u00fc\u00f6\u00e4"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.key), c.shown) << c.key;
  EXPECT_EQ(M, "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2");
}

class Settings : public LlmHome {
 protected:
  json::Value load() {
    auto r = load_llm_config();
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(json::Value());
  }
  void save(const json::Value& config) {
    auto r = save_llm_config(config);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, json::Value({{"status", "saved"}}));
  }
  std::vector<std::string> llm_entries() {
    auto keys = vault::vault_keys_with_prefix("llm.");
    EXPECT_TRUE(keys.has_value());
    std::vector<std::string> out = keys.value_or(std::vector<std::string>{});
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Settings, SaveStoresNewKeysInTheVaultAndOnlyMasksInTheFile) {
  json::Value config = json::parse(R"({
    "tiers": {"balanced": {"provider": "groq", "model": "", "api_key": "tier-secret"},
              "power": {"provider": "anthropic", "model": "claude-x"}},
    "provider_keys": {"groq": "gsk_live_1234567890abcd", "kiru_pro": "kp-secret-0000000000",
                      "acme": "acme-secret-123456", "openai": "sk-o••••wxyz",
                      "mistral": "", "deepseek": 42},
    "api_key": "top-level-secret",
    "theme": {"z": 1, "a": [true, null]}
  })").value();
  const std::string expected_file =
      "{\n"
      "  \"provider_keys\": {\n"
      "    \"groq\": \"gsk_" + M + "abcd\",\n"
      "    \"openai\": \"sk-o" + M + "wxyz\"\n"
      "  },\n"
      "  \"theme\": {\n"
      "    \"a\": [\n"
      "      true,\n"
      "      null\n"
      "    ],\n"
      "    \"z\": 1\n"
      "  },\n"
      "  \"tiers\": {\n"
      "    \"balanced\": {\n"
      "      \"model\": \"\",\n"
      "      \"provider\": \"groq\"\n"
      "    },\n"
      "    \"power\": {\n"
      "      \"model\": \"claude-x\",\n"
      "      \"provider\": \"anthropic\"\n"
      "    }\n"
      "  }\n"
      "}";

  log::Capture logs;
  save(config);
  EXPECT_EQ(read_config(), expected_file);
  EXPECT_EQ(test::mode_of(config_file()), 0600u);
  EXPECT_EQ(vault_value("llm.groq_api_key"), "gsk_live_1234567890abcd");
  EXPECT_EQ(llm_entries(), std::vector<std::string>{"llm.groq_api_key"});
  EXPECT_TRUE(files_starting("llm_config.json.tmp").empty());

  size_t warnings = 0;
  for (const auto& line : logs.lines()) {
    if (line.message == "[LLM] Ignoring unknown provider: acme") {
      EXPECT_EQ(line.level, log::Level::Warn);
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_FALSE(logs.contains("kiru_pro"));
  for (const auto& line : logs.lines()) EXPECT_FALSE(text::contains(line.message, "secret"));

  json::Value shown = load();
  EXPECT_EQ(shown["provider_keys"],
            json::Value({{"groq", "gsk_" + M + "abcd"}, {"openai", "sk-o" + M + "wxyz"}}));
  EXPECT_EQ(shown["tiers"]["balanced"], json::Value({{"model", ""}, {"provider", "groq"}}));
  EXPECT_FALSE(shown.contains("api_key"));

  // What the page got back, saved unchanged, touches no vault entry.
  std::string vault_before = test::read_bytes(vault_file());
  save(shown);
  EXPECT_EQ(test::read_bytes(vault_file()), vault_before);
  EXPECT_EQ(read_config(), expected_file);
}

TEST_F(Settings, ADeeplyNestedMemberIsStoredNearTheSizeItWasSent) {
  json::Value deep = json::Value::array();
  for (int i = 0; i < 40'000; ++i) deep.push_back(0);
  for (int i = 1; i < 250; ++i) deep = json::Value::array({std::move(deep)});
  const json::Value config = {{"provider_keys", json::Value::object()}, {"theme", deep}};
  save(config);
  EXPECT_LE(read_config().size(), 4 * json::dump(config).size() + 4096);
  EXPECT_EQ(load(), config);
}

TEST_F(Settings, LoadShowsVaultMasksFirstAndNeverAClearFileKey) {
  put_key("llm.openai_api_key", "sk-vault-key-123456");
  put_key("llm.ollama_api_key", "ollama-key-vault-1");
  put_key("llm.kiru_pro_api_key", "kiru-pro-user-key");
  put_key("llm.google_api_key", "");
  write_config(R"({"provider_keys":{"openai":"other","mistral":"clear-mistral-key-999",)"
               R"("groq":"gsk_••••abcd","ollama":"olla••••","xai":7,"google":"goog••••e123"},)"
               R"("tiers":{"balanced":{"provider":"x","api_key":"tier-secret"},"power":3},)"
               R"("api_key":"top","extra":[1]})");
  json::Value shown = load();
  EXPECT_EQ(shown["provider_keys"], json::Value({{"openai", "sk-v" + M + "3456"},
                                                 {"kiru_pro", "kiru" + M + "-key"},
                                                 {"mistral", "clea" + M + "-999"},
                                                 {"groq", "gsk_" + M + "abcd"},
                                                 {"ollama", "olla" + M},
                                                 {"google", "goog" + M + "e123"},
                                                 {"xai", 7}}));
  EXPECT_EQ(shown["tiers"], json::Value({{"balanced", {{"provider", "x"}}}, {"power", 3}}));
  EXPECT_EQ(shown["extra"], json::Value({1}));
  EXPECT_FALSE(shown.contains("api_key"));
}

TEST_F(Settings, LoadFallsBackToTheDefaults) {
  EXPECT_EQ(load(), default_llm_config());
  const std::vector<std::string> unusable = {"{\"tiers\":", "[1,2]", "\"text\"", ""};
  for (const auto& file : unusable) {
    write_config(file);
    EXPECT_EQ(load(), default_llm_config()) << file;
  }
  put_key("llm.anthropic_api_key", "sk-ant-0123456789");
  json::Value want = default_llm_config();
  want["provider_keys"] = {{"anthropic", "sk-a" + M + "6789"}};
  EXPECT_EQ(load(), want);
}

TEST_F(Settings, EmptyTextKeepsTheStoredKey) {
  put_key("llm.openai_api_key", "sk-abcdefghijkl");
  save(json::Value({{"provider_keys", {{"openai", ""}}}}));
  EXPECT_EQ(vault_value("llm.openai_api_key"), "sk-abcdefghijkl");
  EXPECT_EQ(read_config(), "{\n  \"provider_keys\": {}\n}");
  EXPECT_EQ(load()["provider_keys"], json::Value({{"openai", "sk-a" + M + "ijkl"}}));
}

TEST_F(Settings, NewKeysAreStoredVerbatimAndResolveAtOnce) {
  save(json::parse(R"({"tiers":{"balanced":{"provider":"ollama","model":"llama3"}},)"
                   R"("provider_keys":{"ollama":" spaced key "}})")
           .value());
  EXPECT_EQ(vault_value("llm.ollama_api_key"), " spaced key ");
  auto resolved = resolve_balanced_llm_config();
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->api_key, " spaced key ");
  EXPECT_EQ(resolved->model, "llama3");
}

TEST_F(Settings, SaveRefusesWhatIsNotAnObject) {
  auto r = save_llm_config(json::Value::array());
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(Settings, VaultFailureStopsTheSaveBeforeTheFile) {
  try {
    vault::testing::run_locked([] { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
  }
  auto r = save_llm_config(json::Value({{"provider_keys", {{"openai", "sk-new-key-000000"}}}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(Settings, FileFailureKeepsTheKeysAlreadyStored) {
  std::filesystem::create_directories(config_file());  // a folder where the file goes
  auto r = save_llm_config(json::Value({{"provider_keys", {{"xai", "xai-key-0000000"}}}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(vault_value("llm.xai_api_key"), "xai-key-0000000");
  EXPECT_TRUE(files_starting("llm_config.json.tmp").empty());
}

// Saves rewrite the file while resolutions read it: no resolution may see half
// a file.
TEST_F(Settings, ResolutionNeverSeesAHalfWrittenFile) {
  put_key("llm.groq_api_key", "gsk-0123456789");
  auto config_with = [](int i) {
    json::Value c = {{"tiers", {{"balanced", {{"provider", "groq"}, {"model", fmt::format("m{}", i)}}}}},
                     {"provider_keys", {{"groq", "gsk-" + M + "6789"}}},
                     {"padding", std::string(static_cast<size_t>(20000 + i), 'p')}};
    return c;
  };
  save(config_with(0));
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    while (!done) {
      if (!resolve_balanced_llm_config()) ++misses;
    }
  });
  for (int i = 1; i <= 200; ++i) ASSERT_TRUE(save_llm_config(config_with(i)).has_value());
  done = true;
  reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(resolve_balanced_llm_config()->model, "m200");
}

}  // namespace
}  // namespace kiru::llm
