// Model classification of unknown merchants against a fake model provider over
// TLS: chunking, the prompt, the requests, reply cleaning and item numbers, and
// what a failed chunk does.
#include "intel/classify.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "intel/enrichment_prompt.h"
#include "kiru_test_paths.h"
#include "support/json_text.h"
#include "vault/temp_home.h"

namespace kiru::intel {
namespace {

using fakes::FakeHttpsServer;
using fakes::FakeResponse;
using fakes::RecordedRequest;
using json::Value;

std::vector<std::string> numbered_names(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 1; i <= n; ++i) names.push_back(fmt::format("MERCHANT {:02}", i));
  return names;
}

// The names a prompt lists, in order.
std::vector<std::string> listed_names(std::string_view prompt) {
  std::vector<std::string> names;
  size_t from = prompt.find("Merchants:\n") + 11;
  size_t to = prompt.find("\n\nFor each merchant");
  for (std::string_view line : text::split(prompt.substr(from, to - from), "\n")) {
    size_t dot = line.find(". ");
    names.emplace_back(line.substr(dot + 2));
  }
  return names;
}

std::string prompt_of(const RecordedRequest& r) {
  Value body = test::parse_json(r.body);
  return json::get_string(body["messages"][0], "content");
}

FakeResponse anthropic_reply(std::string_view text) {
  return FakeResponse::json(200, json::dump(Value{{"content", Value::array({{{"type", "text"}, {"text", text}}})}}));
}

// An answer naming every listed merchant by its number, display name "D:" + name.
FakeResponse answer_all(const RecordedRequest& r) {
  Value reply = Value::object();
  std::vector<std::string> names = listed_names(prompt_of(r));
  for (size_t i = 0; i < names.size(); ++i) {
    reply[std::to_string(i + 1)] = {{"display_name", "D:" + names[i]}, {"display_category", "Shopping"}};
  }
  return anthropic_reply(json::dump(reply));
}

class Classify : public testenv::VaultHome {
 protected:
  void SetUp() override {
    VaultHome::SetUp();
    std::filesystem::create_directories(data_dir());
    test::write_bytes(data_dir() / "llm_config.json",
                         R"({"tiers":{"balanced":{"provider":"anthropic","model":"claude-test"}}})");
    ASSERT_TRUE(vault::vault_entry_set("llm.anthropic_api_key", "sk-ant-test"));
    anthropic_.set(server_.base_url());
  }

  // Answers each request with the next of `replies` (the last one repeats).
  void reply_with(std::vector<FakeResponse> replies) {
    server_.on("POST", "/v1/messages", [this, replies](const RecordedRequest&) {
      std::lock_guard lock(m_);
      return replies[std::min(served_++, replies.size() - 1)];
    });
  }

  fakes::TrustTestCa trust_;
  FakeHttpsServer server_;
  test::EnvVar anthropic_{"KIRU_ANTHROPIC_API_URL", nullptr};
  std::mutex m_;
  size_t served_ = 0;
};

TEST_F(Classify, FortyFiveNamesGoInChunksOfTwentyWithTheFixedPromptAndHeaders) {
  server_.on("POST", "/v1/messages", &answer_all);
  log::Capture logs;
  const std::vector<std::string> names = numbered_names(45);

  merchants::MerchantProfileMap got = classify_merchants_with_llm(names);

  std::vector<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<size_t> sizes = {20, 20, 5};
  for (size_t c = 0; c < 3; ++c) {
    std::vector<std::string> listed = listed_names(prompt_of(requests[c]));
    ASSERT_EQ(listed.size(), sizes[c]);
    EXPECT_EQ(listed.front(), names[c * 20]);
    EXPECT_TRUE(logs.contains(fmt::format("[MerchantIntel] Chunk {}: classifying {} merchants via anthropic (claude-test)",
                                          c + 1, sizes[c])));
    EXPECT_TRUE(logs.contains(fmt::format("[MerchantIntel] Chunk {} got ", c + 1)));
  }
  EXPECT_TRUE(prompt_of(requests[2]).find("\n1. MERCHANT 41\n") != std::string::npos);
  EXPECT_TRUE(prompt_of(requests[2]).find("\n5. MERCHANT 45\n\n") != std::string::npos);

  const std::string golden = test::read_bytes(KIRU_SOURCE_DIR "/tests/intel/enrichment_prompt.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(prompt_of(requests[0]), golden);
  EXPECT_EQ(build_merchant_enrichment_prompt(std::span(names).first(20)), golden);

  const RecordedRequest& first = requests[0];
  std::vector<std::string> header_names;
  for (const auto& [name, value] : first.headers) header_names.push_back(text::ascii_lower(name));
  auto at = [&](std::string_view name) {
    return std::find(header_names.begin(), header_names.end(), name) - header_names.begin();
  };
  EXPECT_LT(at("x-api-key"), at("anthropic-version"));
  EXPECT_LT(at("anthropic-version"), at("content-type"));
  EXPECT_LT(at("content-type"), static_cast<long>(header_names.size()));
  EXPECT_EQ(at("accept-encoding"), static_cast<long>(header_names.size()));
  EXPECT_EQ(first.header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(first.header("anthropic-version"), "2023-06-01");
  Value body = test::parse_json(first.body);
  EXPECT_EQ(body.size(), 4u);
  EXPECT_EQ(body["model"], "claude-test");
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_TRUE(body["temperature"].is_number_float());
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");

  ASSERT_EQ(got.size(), 45u);
  const merchants::MerchantProfile& last = got.at("MERCHANT 45");
  EXPECT_EQ(last.merchant_name, "MERCHANT 45");
  EXPECT_EQ(last.display_name, "D:MERCHANT 45");
  EXPECT_EQ(last.source, "agent");
  EXPECT_EQ(last.updated_at, "");
}

TEST_F(Classify, RepliesAreCleanedOfFencesAndKeysReadAsItemNumbers) {
  const std::vector<std::string> names = numbered_names(20);
  struct Case {
    const char* what;
    std::string reply;
    std::map<std::string, std::string> display;  // name -> display name expected
  };
  const std::string item1 = R"({"1":{"display_name":"one"}})";
  const std::vector<Case> cases = {
      {"fenced", "```json\n" + item1 + "\n```", {{"MERCHANT 01", "one"}}},
      {"white space", " \n\t" + item1 + "\u3000\n", {{"MERCHANT 01", "one"}}},
      {"odd keys",
       R"({"0":{"display_name":"zero"},"21":{"display_name":"x"},"-1":{"display_name":"x"},"1.0":{"display_name":"x"},
           " 1":{"display_name":"x"},"abc":{"display_name":"x"},"+3":{"display_name":"three"},
           "01":{"display_name":"early"},"1":{"display_name":"late"},"20":"bare text"})",
       {{"MERCHANT 01", "late"}, {"MERCHANT 03", "three"}, {"MERCHANT 20", "MERCHANT 20"}}},
      {"array", R"([{"display_name":"one"}])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply_with({anthropic_reply(c.reply)});
    log::Capture logs;
    merchants::MerchantProfileMap got = classify_merchants_with_llm(names);
    std::map<std::string, std::string> display;
    for (const auto& [name, profile] : got) display[name] = profile.display_name;
    EXPECT_EQ(display, c.display);
    EXPECT_FALSE(logs.contains("FAILED"));
  }
}

TEST_F(Classify, AFailedChunkIsLoggedAndTheNextOneStillSent) {
  reply_with({FakeResponse::json(429, R"({"error":"slow down"})"),
              anthropic_reply(R"({"1":{"display_name":"ok"}})")});
  log::Capture logs;
  merchants::MerchantProfileMap got = classify_merchants_with_llm(numbered_names(21));

  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_TRUE(logs.contains(R"([MerchantIntel] Chunk 1 FAILED: API error: {"error":"slow down"})"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at("MERCHANT 21").display_name, "ok");
}

TEST_F(Classify, AReplyWithoutTextFailsToParseWithAnEmptyExcerpt) {
  reply_with({FakeResponse::json(200, R"({"content":[]})"), anthropic_reply(std::string(199, 'x') + "é")});
  log::Capture logs;
  EXPECT_TRUE(classify_merchants_with_llm(numbered_names(21)).empty());
  EXPECT_TRUE(logs.contains("[MerchantIntel] Chunk 1 got 0 chars"));
  bool empty_excerpt = false;
  bool cut_excerpt = false;
  for (const log::Line& line : logs.lines()) {
    empty_excerpt |= line.message.starts_with("[MerchantIntel] Chunk 1 PARSE FAILED: ") && line.message.ends_with(" — ");
    cut_excerpt |= line.message.starts_with("[MerchantIntel] Chunk 2 PARSE FAILED: ") &&
                   line.message.ends_with(" — " + std::string(199, 'x'));
  }
  EXPECT_TRUE(empty_excerpt);
  EXPECT_TRUE(cut_excerpt);
}

TEST_F(Classify, OtherProvidersPostToTheBaseUrlWithOneSlash) {
  server_.on("POST", "/v1/chat/completions",
             FakeResponse::json(200, R"({"choices":[{"message":{"content":"{\"1\":{\"display_name\":\"ok\"}}"}}]})"));
  llm::LlmConfig config{"openai", "sk-open", "gpt-test", server_.base_url() + "/v1//"};
  merchants::MerchantProfileMap got = classify_merchants_with_llm(numbered_names(1), [&] { return config; });

  ASSERT_EQ(server_.request_count(), 1u);
  RecordedRequest r = server_.requests()[0];
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.header("authorization"), "Bearer sk-open");
  EXPECT_FALSE(r.header("accept-encoding"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->second.display_name, "ok");
}

TEST_F(Classify, WithoutSettingsOrNamesNothingIsSent) {
  std::filesystem::remove(data_dir() / "llm_config.json");
  log::Capture logs;
  EXPECT_TRUE(classify_merchants_with_llm(numbered_names(3)).empty());
  EXPECT_TRUE(logs.contains("[MerchantIntel] NO LLM CONFIG — cannot classify. Configure in Settings > AI."));

  logs.clear();
  bool resolved = false;
  EXPECT_TRUE(classify_merchants_with_llm({}, [&] {
                resolved = true;
                return std::optional<llm::LlmConfig>();
              }).empty());
  EXPECT_FALSE(resolved);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace kiru::intel
