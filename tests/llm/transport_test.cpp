// The two transports against fake providers over real TLS, and the reply readers.
#include "llm/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"

namespace kiru::llm {
namespace {

using fakes::FakeHttpsServer;
using fakes::FakeResponse;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers one route from a script, one response per request, and notes when each
// request arrived.
class Script {
 public:
  explicit Script(std::vector<FakeResponse> replies) : replies_(std::move(replies)) {}
  FakeHttpsServer::Handler handler() {
    return [this](const fakes::RecordedRequest&) {
      std::lock_guard lock(m_);
      arrivals_.push_back(Clock::now());
      size_t i = std::min(arrivals_.size() - 1, replies_.size() - 1);
      return replies_[i];
    };
  }
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(m_);
    return arrivals_;
  }

 private:
  mutable std::mutex m_;
  std::vector<FakeResponse> replies_;
  std::vector<Clock::time_point> arrivals_;
};

std::vector<std::string> header_names(const fakes::RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(text::ascii_lower(name));
  return names;
}

// `want` appear in this order among the request's headers.
void expect_header_order(const fakes::RecordedRequest& r, const std::vector<std::string>& want) {
  auto names = header_names(r);
  size_t at = 0;
  for (const auto& name : names) {
    if (at < want.size() && name == want[at]) ++at;
  }
  EXPECT_EQ(at, want.size()) << "headers: " << text::join(names, ", ");
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class Transport : public ::testing::Test {
 protected:
  fakes::TrustTestCa trust_;
  FakeHttpsServer server_;
};

TEST_F(Transport, OpenAiRetriesAfter429TwoSecondsLaterAndTrimsTheReply) {
  Script script({FakeResponse::json(429, R"({"error":"slow down"})"),
                 FakeResponse::json(200, R"({"choices":[{"message":{"content":"  hi "}}]})")});
  server_.on("POST", "/v1/chat/completions", script.handler());

  auto reply = call_openai_compatible(server_.base_url() + "/v1", "sk-test", "m", "P");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "hi");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto arrivals = script.arrivals();
  EXPECT_GE(arrivals[1] - arrivals[0], 2s);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body,
              R"({"max_tokens":4096,"messages":[{"content":"P","role":"user"}],"model":"m","temperature":0.0})");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(r.header("accept-encoding"), "identity");
    EXPECT_EQ(r.header("content-type"), "application/json");
    expect_header_order(r, {"accept-encoding", "authorization", "content-type"});
  }
}

TEST_F(Transport, OpenAi503TwiceReportsTheSecondBodyCutAt200Characters) {
  std::string first = repeat("a", 700);
  std::string second = repeat("\u00e9", 650);  // two bytes each
  Script script({FakeResponse::text(503, first), FakeResponse::text(503, second)});
  server_.on("POST", "/chat/completions", script.handler());

  auto reply = call_openai_compatible(server_.base_url() + "///", "k", "m", "P");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "LLM API error (503 Service Unavailable): " + repeat("\u00e9", 200) + "\u2026");
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(server_.requests()[0].path, "/chat/completions");
}

TEST_F(Transport, AbandonedDuringTheWaitMakesNoSecondRequest) {
  server_.on("POST", "/chat/completions", FakeResponse::text(429, "busy"));
  std::stop_source stop;
  std::thread abandon([&] {
    server_.wait_for_requests(1, 10s);
    stop.request_stop();
  });
  auto reply = call_openai_compatible(server_.base_url(), "k", "m", "P", stop.get_token());
  abandon.join();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(Transport, AnthropicSendsItsHeadersAndFailsOnceOn401) {
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", server_.base_url().c_str());
  server_.on("POST", "/v1/messages",
             FakeResponse::json(401, R"({"error":{"message":"invalid x-api-key"}})"));

  auto reply = call_anthropic_messages("sk-ant", "claude-x", "Hello \"you\"");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(),
            R"(Anthropic API error (401 Unauthorized): {"error":{"message":"invalid x-api-key"}})");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.header("x-api-key"), "sk-ant");
  EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(r.header("authorization").has_value());
  expect_header_order(r, {"accept-encoding", "x-api-key", "anthropic-version", "content-type"});
  EXPECT_EQ(r.body,
            R"({"max_tokens":4096,"messages":[{"content":"Hello \"you\"","role":"user"}],)"
            R"("model":"claude-x","temperature":0.0})");
}

TEST_F(Transport, AnthropicJoinsTextAndToolInput) {
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", server_.base_url().c_str());
  server_.on("POST", "/v1/messages",
             FakeResponse::json(200, R"({"content":[{"type":"text","text":"  ```json\n{}\n``` "},)"
                                     R"({"type":"tool_use","input":{"b":1,"a":[2]}}]})"));
  auto reply = call_anthropic_messages("k", "m", "P");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "```json\n{}\n```\n{\"a\":[2],\"b\":1}");  // fences are the caller's
}

TEST_F(Transport, RequestsThatCannotBeBuiltAreNeverSent) {
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", server_.base_url().c_str());
  struct Case {
    const char* name;
    Result<std::string> reply;
  };
  std::vector<Case> cases;
  cases.push_back({"anthropic key with line feed", call_anthropic_messages("sk\nx", "m", "P")});
  cases.push_back(
      {"openai key with line feed", call_openai_compatible(server_.base_url(), "sk\nx", "m", "P")});
  cases.push_back({"empty base", call_openai_compatible("", "k", "m", "P")});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.reply.has_value()) << c.name;
    EXPECT_TRUE(c.reply.error().starts_with("Network error: ")) << c.name << ": " << c.reply.error();
    EXPECT_EQ(c.reply.error().find("sk\nx"), std::string::npos) << c.name;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Transport, NoServerIsANetworkErrorWithoutRetry) {
  std::string base;
  {
    FakeHttpsServer gone;
    base = gone.base_url();
  }
  auto reply = call_openai_compatible(base, "k", "m", "P");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("Network error: error sending request for url (" + base +
                                        "/chat/completions)"))
      << reply.error();
}

TEST_F(Transport, BodyCutShortIsRetriedAtOnce) {
  FakeResponse cut = FakeResponse::json(200, R"({"choices":[{"message":{"content":"first"}}]})");
  cut.fault = FakeResponse::Fault::CutBody;
  cut.cut_at = 5;
  server_.enqueue(cut);
  server_.on("POST", "/chat/completions",
             FakeResponse::json(200, R"({"choices":[{"message":{"content":"second"}}]})"));
  auto reply = call_openai_compatible(server_.base_url(), "k", "m", "P");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "second");
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(Transport, BodyCutShortTwiceFailsWithTheReadError) {
  FakeResponse cut = FakeResponse::json(500, repeat("x", 100));
  cut.fault = FakeResponse::Fault::CutBody;
  cut.cut_at = 5;
  server_.on("POST", "/chat/completions", cut);
  auto reply = call_openai_compatible(server_.base_url(), "k", "m", "P");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("error reading response body: ")) << reply.error();
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(Transport, SuccessfulStatusWithUnusableBodiesFailsAfterOneAttempt) {
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", server_.base_url().c_str());
  std::string long_text = repeat("\u00fc", 400);
  struct Case {
    const char* name;
    bool anthropic;
    std::string body;
    std::string error_prefix;
    std::string error_suffix;
  };
  const std::vector<Case> cases = {
      {"openai not JSON", false, "<html>" + long_text, "error parsing LLM JSON: ",
       "; body: <html>" + repeat("\u00fc", 194) + "\u2026"},
      // Control bytes of a reply are shown escaped, never passed on.
      {"anthropic not JSON with NUL bytes", true, std::string("\0\0oops\0", 7) + repeat("z", 120000),
       "error parsing Anthropic JSON: ", "; body: \\u0000\\u0000oops\\u0000" + repeat("z", 193) + "\u2026"},
      {"anthropic not JSON", true, "nope", "error parsing Anthropic JSON: ", "; body: nope"},
      {"openai empty choices", false, R"({"choices":[],"output_text":"x"})",
       "LLM response had no usable content (model: m). Body snippet: ",
       R"({"choices":[],"output_text":"x"})"},
      {"anthropic blank text", true, R"({"content":[{"type":"text","text":" \n "}]})",
       "Anthropic response had no usable content (model: m). Body snippet: ",
       R"({"content":[{"type":"text","text":" \n "}]})"},
  };
  for (const auto& c : cases) {
    server_.clear_records();
    server_.on("POST", c.anthropic ? "/v1/messages" : "/chat/completions",
               FakeResponse::json(200, c.body));
    auto reply = c.anthropic ? call_anthropic_messages("k", "m", "P")
                             : call_openai_compatible(server_.base_url(), "k", "m", "P");
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_TRUE(reply.error().starts_with(c.error_prefix)) << c.name << ": " << reply.error();
    EXPECT_TRUE(reply.error().ends_with(c.error_suffix)) << c.name << ": " << reply.error();
    EXPECT_EQ(server_.request_count(), 1u) << c.name;
    EXPECT_LT(reply.error().size(), 1000u) << c.name;
  }
}

TEST_F(Transport, InvalidUtf8InTheBodyIsReplaced) {
  server_.on("POST", "/chat/completions", FakeResponse::text(404, "bad \xff byte"));
  auto reply = call_openai_compatible(server_.base_url(), "k", "m", "P");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "LLM API error (404 Not Found): bad \ufffd byte");
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(Transport, CallLlmPicksAnthropicOnlyForTheExactName) {
  test::EnvVar env("KIRU_ANTHROPIC_API_URL", server_.base_url().c_str());
  server_.on("POST", "/v1/messages", FakeResponse::json(200, R"({"content":[{"text":"A"}]})"));
  server_.on("POST", "/base/chat/completions",
             FakeResponse::json(200, R"({"choices":[{"message":{"content":"O"}}]})"));
  LlmConfig config{"anthropic", "k", "m", server_.base_url() + "/base"};
  EXPECT_EQ(call_llm(config, "P").value_or("?"), "A");
  config.provider = "Anthropic";
  EXPECT_EQ(call_llm(config, "P").value_or("?"), "O");
  config.provider = "anthropic ";
  EXPECT_EQ(call_llm(config, "P").value_or("?"), "O");
}

std::optional<std::string> read(std::optional<std::string> (*reader)(const json::Value&),
                                std::string_view body) {
  auto v = json::parse(body);
  EXPECT_TRUE(v.has_value()) << body;
  return reader(v.value_or(json::Value()));
}

TEST(ReplyReaders, Anthropic) {
  struct Case {
    const char* body;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"({"content":[{"text":" a "},{"text":"b"}]})", "a\nb"},
      {R"({"content":[{"text":"  "},{"input":" q "},{"input":[1,{"z":0,"y":"1"}]}]})",
       "q\n[1,{\"y\":\"1\",\"z\":0}]"},
      {R"({"content":[{"text":"\u3000"},{"input":""},{"input":5},{"type":"text"}]})", std::nullopt},
      {R"({"content":{"text":"x"}})", std::nullopt},
      {R"({"choices":[{"message":{"content":"x"}}]})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(&anthropic_reply_text, c.body), c.text) << c.body;
}

TEST(ReplyReaders, OpenAi) {
  struct Case {
    const char* body;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"content":"  hi "}}]})", "hi"},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"text":{"value":" b"}}]}}]})",
       "a\nb"},
      {R"({"choices":[{"message":{"content":" ","tool_calls":[{"function":{"arguments":"{\"x\":1}"}}]}}]})",
       "{\"x\":1}"},
      {R"({"choices":[{"message":{"tool_calls":[],"function_call":{"arguments":" f "}}}]})", "f"},
      {R"({"choices":[{"text":" legacy "}]})", "legacy"},
      {R"({"choices":[{}],"output_text":" ot "})", "ot"},
      {R"({"choices":[{}],"response":{"output_text":"r"}})", "r"},
      {R"({"choices":[{}],"output":[{"content":"x"},{"content":[{"type":"x"}]},{"content":[" o "]}]})",
       "o"},
      {R"({"choices":[{"message":{"content":null,"reasoning_content":"think"},"reasoning_content":"no"}]})",
       "think"},
      {R"({"choices":[{"message":"odd","reasoning_content":" choice "}]})", "choice"},
      {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", "first"},
      {R"({"choices":[],"output_text":"x"})", std::nullopt},
      {R"({"output_text":"x"})", std::nullopt},
      {R"({"choices":{"message":{"content":"x"}}})", std::nullopt},
      {R"({"choices":[{"message":{"content":[{"type":"image"},{"text":" "}]}}]})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(&openai_reply_text, c.body), c.text) << c.body;
}

TEST(ReplyReaders, ContentParts) {
  struct Case {
    const char* parts;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"([" a ",{"text":"b"},{"text":{"value":"c"}},{"value":"d"},{"type":"text"}])", "a\nb\nc\nd"},
      {R"([{"text":" ","value":"v"}])", "v"},
      {R"([{"text":{"value":" "}}, 3, null, []])", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_content_parts(json::parse(c.parts).value()), c.text) << c.parts;
  }
}

}  // namespace
}  // namespace kiru::llm
