// test_llm_connection: custom-address checks, the probes against fake servers.
#include "llm/connection_check.h"

#include <gtest/gtest.h>

#include <map>

#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "llm/commands.h"

namespace kiru::llm {
namespace {

using connection::run_connection_test;
using fakes::FakeHttpsServer;
using fakes::FakeResponse;
using fakes::FakeServerOptions;

const std::string BAD_SCHEME = "Invalid URL: only http:// and https:// schemes are allowed";
const std::string PRIVATE = "Custom URLs to private/internal addresses are only allowed for Ollama";
const std::string KIRU_PRO = "Kiru Pro uses server-side API keys \u2014 no connection test needed";

json::Value ok_with(const std::string& message) {
  return json::Value{{"message", message}, {"ok", true}};
}

// Names resolve only through this table; a test that reaches the resolver for a
// name it does not list fails.
connection::HostResolver table_resolver(std::map<std::string, std::vector<std::string>> table) {
  return [table = std::move(table)](const std::string& host) {
    auto it = table.find(host);
    EXPECT_NE(it, table.end()) << "unexpected lookup of " << host;
    return it == table.end() ? std::vector<std::string>{} : it->second;
  };
}

std::string closed_port_base(bool tls) {
  FakeServerOptions o;
  o.tls = tls;
  FakeHttpsServer gone(o);
  return gone.base_url();
}

class ConnectionTest : public ::testing::Test {
 protected:
  Result<json::Value> run(const std::string& provider, std::optional<std::string> base,
                          const std::string& model = "m") {
    return run_connection_test(provider, "sk-key", model, base, table_resolver(names_));
  }
  void expect_error(const Result<json::Value>& r, const std::string& error, const std::string& what) {
    ASSERT_FALSE(r.has_value()) << what << ": " << json::dump(*r);
    EXPECT_EQ(r.error(), error) << what;
  }

  fakes::TrustTestCa trust_;
  test::EnvVar anthropic_{"KIRU_ANTHROPIC_API_URL", nullptr};
  std::map<std::string, std::vector<std::string>> names_;
};

TEST_F(ConnectionTest, AddressChecksBeforeTheProvider) {
  names_ = {{"models.example.com", {"203.0.113.7", "127.0.0.1"}},
            {"llm.corp.example", {"10.1.2.3"}},
            {"v6.example", {"fd00::5"}},
            {"mapped.example", {"::ffff:192.168.0.9"}},
            {"public.example", {"203.0.113.7"}}};
  struct Case {
    const char* provider;
    std::optional<std::string> base;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"openai", "ftp://x", BAD_SCHEME},
      {"kiru_pro", "ftp://x", BAD_SCHEME},
      {"Foo", "file:///etc/passwd", BAD_SCHEME},
      {"openai", " https://api.example.com", BAD_SCHEME},
      {"openai", "http://10.0.0.5", PRIVATE},
      {"openai", "http://localhost:8080/v1", PRIVATE},
      {"openai", "https://127.0.0.1", PRIVATE},
      {"groq", "https://192.168.1.10", PRIVATE},
      {"xai", "https://169.254.1.1", PRIVATE},
      {"openai", "https://172.32.0.1", PRIVATE},
      {"openai", "http://0.0.0.0", PRIVATE},
      {"openai", "http://[::1]:11434", PRIVATE},
      {"openai", "https://10.evil.example/v1", PRIVATE},
      {"openai", "HTTPS://LOCALHOST/v1", PRIVATE},
      {"openai", "https://user:pw@127.0.0.1/", PRIVATE},
      // Other spellings of the same addresses.
      {"openai", "https://2130706433/", PRIVATE},
      {"openai", "https://0x7f.1/", PRIVATE},
      {"openai", "https://%31%32%37.0.0.1/", PRIVATE},
      {"openai", "https://[0:0:0:0:0:0:0:1]/", PRIVATE},
      {"anthropic", "https://127.0.0.1/", PRIVATE},
      {"kiru_pro", "http://10.0.0.5", PRIVATE},
      {"Foo", "http://10.0.0.5", PRIVATE},
      // Names are refused by what they resolve to.
      {"openai", "https://models.example.com/v1", PRIVATE},
      {"mistral", "https://llm.corp.example", PRIVATE},
      {"openai", "https://v6.example", PRIVATE},
      {"openai", "https://mapped.example", PRIVATE},
      {"openai", "https://[::ffff:127.0.0.1]/", PRIVATE},
      // A key never goes out in clear.
      {"openai", "http://public.example/v1", "Custom URLs must use https:// to carry an API key"},
      {"Foo", std::nullopt, "Unknown provider: Foo"},
      {"OpenAI", "", "Unknown provider: OpenAI"},
      {"Foo", "https://models.example.com", "Unknown provider: Foo"},
  };
  for (const auto& c : cases) {
    expect_error(run(c.provider, c.base), c.error,
                 std::string(c.provider) + " " + c.base.value_or("(none)"));
  }
}

TEST_F(ConnectionTest, KiruProNeedsNoRequest) {
  EXPECT_EQ(run("kiru_pro", std::nullopt).value(), ok_with(KIRU_PRO));
  EXPECT_EQ(run("kiru_pro", "https://api.example.com").value(), ok_with(KIRU_PRO));
  EXPECT_EQ(test_llm_connection("kiru_pro", "", "", std::nullopt).value(), ok_with(KIRU_PRO));
}

TEST_F(ConnectionTest, OllamaAgainstAPlainFake) {
  FakeServerOptions plain;
  plain.tls = false;
  FakeHttpsServer ollama(plain);
  ollama.on("POST", "/api/chat", FakeResponse::json(200, R"({"message":{"content":"hi"}})"));

  for (const std::string& base : {ollama.base_url(), ollama.base_url("localhost") + "//"}) {
    ollama.clear_records();
    EXPECT_EQ(run("ollama", base, "llama3").value(), ok_with("Connected to Ollama")) << base;
    auto requests = ollama.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/chat");
    EXPECT_EQ(requests[0].body,
              R"({"messages":[{"content":"Say hi","role":"user"}],"model":"llama3","stream":false})");
    EXPECT_FALSE(requests[0].header("authorization").has_value());
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
  }

  ollama.on("POST", "/api/chat", FakeResponse::text(404, "model \"x\" not found"));
  expect_error(run("ollama", ollama.base_url(), "x"),
               "Ollama error (HTTP 404 Not Found): model \"x\" not found", "404");
}

TEST_F(ConnectionTest, OllamaUnreachableNamesTheAddressAsGiven) {
  std::string base = closed_port_base(false) + "/";
  auto r = run("ollama", base);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Cannot reach Ollama at " + base + ": error sending request"))
      << r.error();
}

TEST_F(ConnectionTest, AnthropicProbe) {
  FakeHttpsServer server;
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", server.base_url().c_str());
  struct Case {
    const char* name;
    FakeResponse reply;
    Result<json::Value> want;
  };
  const std::vector<Case> cases = {
      {"accepted", FakeResponse::json(200, "not even JSON"), ok_with("Connected successfully")},
      {"error message", FakeResponse::json(401, R"({"error":{"type":"auth","message":"invalid x-api-key"}})"),
       fail("invalid x-api-key")},
      {"error text", FakeResponse::json(400, R"({"error":"model required"})"), fail("model required")},
      {"error object without message", FakeResponse::json(403, R"({"error":{"code":1}})"),
       fail("HTTP 403 Forbidden")},
      {"plain body", FakeResponse::text(500, "upstream exploded"), fail("HTTP 500 Internal Server Error")},
      {"unknown status", FakeResponse::text(599, ""), fail("HTTP 599 <unknown status code>")},
  };
  for (const auto& c : cases) {
    server.clear_records();
    server.on("POST", "/v1/messages", c.reply);
    // A custom public address is checked, then not used.
    EXPECT_EQ(run("anthropic", "https://api.example.com", "claude-x"), c.want) << c.name;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].body,
              R"({"max_tokens":5,"messages":[{"content":"Say hi","role":"user"}],"model":"claude-x"})");
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-key");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
  }
}

TEST_F(ConnectionTest, SendFailuresAreNetworkErrors) {
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", closed_port_base(true).c_str());
  auto r = run("anthropic", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Network error: error sending request for url (")) << r.error();

  auto bad_key = run_connection_test("openai", "sk\r\nx", "m", std::nullopt, table_resolver({}));
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_TRUE(bad_key.error().starts_with("Network error: builder error")) << bad_key.error();
}

// A .invalid name never resolves on this machine, so a probe that reaches a
// connection at all used the address the check saw. TCP to a multicast address
// is refused by the kernel at once, which keeps the probe short.
TEST_F(ConnectionTest, CustomHostIsReachedOnlyAtTheCheckedAddress) {
  int lookups = 0;
  auto once = [&](const std::string& host) {
    ++lookups;
    return host == "api.kiru-pin.invalid" ? std::vector<std::string>{"224.0.0.1"} : std::vector<std::string>{};
  };
  const std::string url = "https://api.kiru-pin.invalid/chat/completions";
  auto r = run_connection_test("openai", "sk-key", "m", "https://api.kiru-pin.invalid/", once);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(r.error().starts_with("Network error: error sending request for url (" + url + "): "))
      << r.error();
  EXPECT_EQ(r.error().find("resolve"), std::string::npos) << r.error();

  // No answer: nothing to connect to, and no second lookup of our own.
  auto unresolved = run_connection_test("groq", "sk-key", "m", "https://nothing.kiru-pin.invalid", once);
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error(),
            "Network error: error sending request for url (https://nothing.kiru-pin.invalid/chat/completions): "
            "Could not resolve host: nothing.kiru-pin.invalid");
}

TEST(ConnectionPieces, LlmErrorMessage) {
  struct Case {
    const char* body;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {R"({"error":{"message":"bad key","type":"x"}})", "bad key"},
      {R"({"error":"plain"})", "plain"},
      {R"({"error":{"message":5}})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"message":"top"})", std::nullopt},
      {"Unauthorized", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(connection::llm_error_message(c.body), c.message) << c.body;
}

}  // namespace
}  // namespace kiru::llm
