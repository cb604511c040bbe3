// The host's decision on the real program, through `kiru invoke` and `kiru serve`:
// both front doors call as the window "main" of the program's own front end.
#include <gtest/gtest.h>

#include "browser/serve_process.h"
#include "context/decision_cases.h"
#include "support/run_kiru.h"
#include "webview/raw_http.h"

namespace kiru::context {
namespace {

using testing::DecisionCase;

// The cases a front door can make: window "main", local.
std::vector<DecisionCase> main_window_cases() {
  std::vector<DecisionCase> out;
  for (DecisionCase& c : testing::decision_cases()) {
    if (c.window == "main" && !c.remote_url) out.push_back(std::move(c));
  }
  return out;
}

// Outside addresses point at a closed port, so nothing reaches the network.
test::EnvChanges offline_env(const std::filesystem::path& home) {
  test::EnvChanges env = test::home_env(home);
  for (const char* name : {"KIRU_TELLER_API_URL", "KIRU_CLOUD_AUTH_URL", "KIRU_CLOUD_API_URL",
                           "KIRU_RELAY_URL", "KIRU_ANTHROPIC_API_URL", "KIRU_LOGO_API_URL"}) {
    env[name] = "http://127.0.0.1:9";
  }
  return env;
}

// The host's own refusals of `name`, anywhere in `text`.
bool refused_by_host(const std::string& name, const std::string& text) {
  return text.find(platform::webview::not_allowed_text(name)) != std::string::npos ||
         text.find("Command " + name + " not found") != std::string::npos;
}

TEST(AccessThroughInvoke, DecidesAsTheAuthorityDoes) {
  test::ScratchDir home;
  for (const DecisionCase& c : main_window_cases()) {
    test::RunResult r = test::run_kiru({"invoke", c.name, "{}"}, offline_env(home.path()));
    if (c.answer.empty()) {
      // The dispatcher's own command: its answer, whatever it is, is not the host's.
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << c.name << ": " << r.exit_code;
      EXPECT_FALSE(refused_by_host(c.name, r.err)) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, c.answer + "\n") << c.name;
    }
  }
}

TEST(AccessThroughInvoke, AnAllowedCallReachesItsModule) {
  test::ScratchDir home;
  test::RunResult r =
      test::run_kiru({"invoke", "plugin:process|exit", R"({"code":3})"}, offline_env(home.path()));
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.exit_code, 3) << r.err;
}

TEST(AccessThroughServe, DecidesAsTheAuthorityDoesForCheckedRequests) {
  test::ServeProcess serve;
  ASSERT_TRUE(serve.ready());
  const std::string port = std::to_string(serve.port());
  const std::string host = "Host: 127.0.0.1:" + port;
  const std::string bearer = "Authorization: Bearer " + serve.token();
  auto post = [&](const std::string& name, std::vector<std::string> headers) {
    json::Value body = {{"name", name}, {"args", json::Value::object()}};
    return test::raw_request(serve.port(),
                             test::http_request("POST", "/__kiru/invoke", headers, json::dump(body)));
  };

  for (const DecisionCase& c : main_window_cases()) {
    test::RawResponse r = post(c.name, {host, "Origin: http://127.0.0.1:" + port, bearer});
    if (c.answer.empty()) {
      EXPECT_TRUE(r.status == 200 || r.status == 422) << c.name << ": " << r.status;
      EXPECT_FALSE(r.status == 422 && refused_by_host(c.name, r.body)) << c.name << ": " << r.body;
    } else {
      EXPECT_EQ(r.status, 422) << c.name;
      EXPECT_EQ(r.body, c.answer) << c.name;
    }
  }

  // A page of another origin, or a call without the token, never gets as far as the list.
  test::RawResponse foreign = post("plugin:window|title", {host, "Origin: https://evil.example", bearer});
  EXPECT_EQ(foreign.status, 403);
  test::RawResponse untokened = post("plugin:window|title", {host});
  EXPECT_EQ(untokened.status, 401);
}

}  // namespace
}  // namespace kiru::context
