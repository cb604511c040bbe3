// The model settings commands and the connection test through the real program's
// `kiru invoke`, with HOME in a temporary folder.
#include <gtest/gtest.h>

#include "common/json.h"
#include "llm_home.h"
#include "support/run_kiru.h"

namespace kiru::llm {
namespace {

namespace fs = std::filesystem;

class LlmInvoke : public LlmHome {
 protected:
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    LlmHome::SetUp();
  }
};

TEST_F(LlmInvoke, SaveThenLoadShowsOnlyMasks) {
  json::Value config = {{"tiers", {{"balanced", {{"provider", "groq"}, {"model", ""}}}}},
                        {"provider_keys", {{"groq", "gsk_live_1234567890abcd"}}},
                        {"api_key", "top-level-secret"}};
  auto saved = invoke("save_llm_config", {{"config", config}});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.out, "{\"status\":\"saved\"}\n");

  auto loaded = invoke("load_llm_config", json::Value::object());
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out,
            "{\"provider_keys\":{\"groq\":\"gsk_\u2022\u2022\u2022\u2022abcd\"},"
            "\"tiers\":{\"balanced\":{\"model\":\"\",\"provider\":\"groq\"}}}\n");
  EXPECT_EQ(loaded.out.find("1234567890"), std::string::npos);
  EXPECT_EQ(read_config().find("secret"), std::string::npos);

  // The key went to this user's vault: the resolution here reads it.
  reload();
  auto resolved = resolve_balanced_llm_config();
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->api_key, "gsk_live_1234567890abcd");
  EXPECT_EQ(resolved->model, "llama-3.1-8b-instant");
}

TEST_F(LlmInvoke, ConnectionTestAnswers) {
  auto pro = invoke("test_llm_connection",
                    {{"provider", "kiru_pro"}, {"api_key", ""}, {"model", ""}});
  ASSERT_EQ(pro.exit_code, 0) << pro.err;
  EXPECT_EQ(pro.out,
            "{\"message\":\"Kiru Pro uses server-side API keys \u2014 no connection test "
            "needed\",\"ok\":true}\n");

  auto unknown = invoke("test_llm_connection",
                        {{"provider", "Foo"}, {"api_key", "k"}, {"model", "m"}, {"base_url", ""}});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Unknown provider: Foo\n");

  auto internal = invoke("test_llm_connection", {{"provider", "openai"},
                                                 {"api_key", "k"},
                                                 {"model", "m"},
                                                 {"base_url", "http://10.0.0.5"}});
  EXPECT_EQ(internal.exit_code, 1);
  EXPECT_EQ(internal.err, "Custom URLs to private/internal addresses are only allowed for Ollama\n");
}

}  // namespace
}  // namespace kiru::llm
