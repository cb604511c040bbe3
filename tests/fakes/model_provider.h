// A fake Anthropic endpoint for the model-backed features: the fake HTTPS server trusted,
// KIRU_ANTHROPIC_API_URL pointing at it, and the model settings (balanced tier on
// "anthropic" with a key in the vault) written into the current HOME on demand.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/json.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "platform/data_dir.h"
#include "support/env.h"
#include "vault/vault_store.h"

namespace kiru::fakes {

class FakeModelProvider {
 public:
  // Settings and key for the balanced tier; call inside a scratch HOME. Only the
  // provider "anthropic" reaches this fake.
  void configure(const std::string& provider = "anthropic") {
    const auto dir = platform::user_data_dir();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "llm_config.json", std::ios::binary)
        << R"({"tiers":{"balanced":{"provider":")" << provider << R"(","model":"test-model"}}})";
    auto st = vault::vault_entry_set("llm." + provider + "_api_key", "sk-ant-test");
    ASSERT_TRUE(st.has_value()) << st.error();
  }
  // Every request gets `text` as the model's reply.
  void reply(const std::string& text) {
    json::Value body = {{"content", json::Value::array({{{"type", "text"}, {"text", text}}})}};
    server_.on("POST", "/v1/messages", FakeResponse::json(200, json::dump(body)));
  }
  // Each request gets answer(prompt) as the model's reply.
  void reply_by_prompt(std::function<std::string(const std::string& prompt)> answer) {
    server_.on("POST", "/v1/messages", [answer = std::move(answer)](const RecordedRequest& r) {
      auto body = json::parse(r.body).value_or(json::Value());
      const json::Value& content = body["messages"][0]["content"];
      const std::string text = answer(content.is_string() ? content.get<std::string>() : r.body);
      json::Value reply = {{"content", json::Value::array({{{"type", "text"}, {"text", text}}})}};
      return FakeResponse::json(200, json::dump(reply));
    });
  }
  // Every request gets an error answer with this status and body.
  void reply_error(int status, const std::string& body) {
    server_.on("POST", "/v1/messages", FakeResponse::json(status, body));
  }
  // The prompt of each request, in order.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      auto body = json::parse(r.body).value_or(json::Value());
      out.push_back(body["messages"][0]["content"].is_string()
                        ? body["messages"][0]["content"].get<std::string>()
                        : r.body);
    }
    return out;
  }
  size_t request_count() const { return server_.request_count(); }

 private:
  TrustTestCa trust_;
  FakeHttpsServer server_;
  test::EnvVar url_{"KIRU_ANTHROPIC_API_URL", server_.base_url()};
};

}  // namespace kiru::fakes
