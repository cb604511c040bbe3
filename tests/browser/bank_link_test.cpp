// Linking a bank the way a person does: `kiru serve` starts the link, the recorded
// opener hands the launcher address to headless Chromium, a stub Connect widget
// stands in for the bank's, and the new enrollment comes back as the event on the
// page's stream. It uses the fixed bank-link ports (CTest resource lock).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "browser/cdp.h"
#include "browser/serve_process.h"
#include "common/base64.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "support/env.h"
#include "support/process_state.h"
#include "vault/vault_store.h"
#include "webview/raw_http.h"

namespace kiru::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string HOSTILE_APP_ID = "x'</script><script>alert(1)//";

// Stands in for the bank's widget: records its setup and is opened on init.
constexpr std::string_view STUB_CONNECT = R"JS(
window.TellerConnect = { setup: function (o) {
  window.__setup = o;
  var tc = { open: function () { window.__opened = (window.__opened || 0) + 1; } };
  setTimeout(function () { o.onInit(); }, 0);
  return tc;
} };
)JS";

// Writes the bank credentials into `home`'s vault, as an import leaves them.
void store_credentials(const fs::path& home) {
  EnvVar h("HOME", home.string());
  EnvVar x("XDG_DATA_HOME", (home / ".local/share").string());
  EnvVar u("USERPROFILE", std::nullopt);
  reset_process_state();
  const auto& pki = fakes::TestPki::shared();
  EXPECT_TRUE(vault::vault_entry_set("teller.app_id", HOSTILE_APP_ID));
  EXPECT_TRUE(vault::vault_entry_set("teller.cert_pem", base64::encode(pki.client.cert_pem)));
  EXPECT_TRUE(vault::vault_entry_set("teller.key_pem",
                                     base64::encode(*platform::dpapi_protect(pki.client.key_pem))));
  reset_process_state();
}

fakes::FakeServerOptions plain_http() {
  fakes::FakeServerOptions o;
  o.tls = false;
  return o;
}

fakes::FakeServerOptions bank_tls() {
  fakes::FakeServerOptions o;
  o.client_ca_pem = fakes::TestPki::shared().ca.cert_pem;
  return o;
}

class TellerPortsBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(CHROMIUM)) {
      if (in_ci()) FAIL() << CHROMIUM << " is missing; scripts/setup installs chromium";
      GTEST_SKIP() << CHROMIUM << " is not installed; skipping";
    }
    fs::create_directories(bin_.path());
    fs::path opener = bin_.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string()
                          << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  void TearDown() override {
    if (HasFailure() && page_) std::cerr << "page console:\n" << page_->console();
    if (HasFailure() && serve_) std::cerr << "kiru serve output:\n" << serve_->process().output();
  }

  fs::path opened_file() const { return bin_.path() / "opened.txt"; }
  // The n-th address handed to the opener (1-based).
  std::string opened(size_t n) const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(opened_file());
      std::string line;
      for (size_t k = 0; k < n && std::getline(in, line); ++k) {
        if (k + 1 == n) return line;
      }
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }
  RawResponse call(const std::string& body) {
    return raw_request(serve_->port(),
                       http_request("POST", "/__kiru/invoke",
                                    {"Host: 127.0.0.1:" + std::to_string(serve_->port()),
                                     "Authorization: Bearer " + serve_->token()},
                                    body));
  }

  ScratchDir bin_;
  ScratchDir profile_;
  std::unique_ptr<ServeProcess> serve_;
  std::unique_ptr<Chromium> page_;
};

TEST_F(TellerPortsBrowser, TheLauncherPostsTheEnrollmentBackAndThePageHearsIt) {
  fakes::FakeHttpsServer connect_host(plain_http());
  connect_host.on("GET", "/connect/connect.js",
                  fakes::FakeResponse::text(200, std::string(STUB_CONNECT), "text/javascript"));
  fakes::FakeHttpsServer bank(bank_tls());
  bank.on("GET", "/accounts", fakes::FakeResponse::json(200, R"([{"id":"acc_1","name":"Checking",
    "last_four":"0001","type":"depository","subtype":"checking","institution":{"name":"Browser Bank"}}])"));
  bank.on("GET", "/accounts/acc_1/transactions", fakes::FakeResponse::json(200, "[]"));

  serve_ = std::make_unique<ServeProcess>(
      EnvChanges{{"PATH", bin_.path().string() + ":/usr/bin:/bin"},
                 {"KIRU_TELLER_CONNECT_URL", connect_host.base_url()},
                 {"KIRU_TELLER_API_URL", bank.base_url()},
                 {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()}},
      store_credentials);
  ASSERT_TRUE(serve_->ready());

  // The page's event stream, open before the link starts.
  RawConnection events(serve_->port());
  ASSERT_TRUE(events.send("GET /__kiru/events?token=" + serve_->token() +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve_->port()) +
                          "\r\n\r\n"));
  ASSERT_TRUE(events.read_until("\r\n\r\n", 10s));

  RawResponse started = call(R"({"name":"teller_start_connect"})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body, R"({"status":"connecting"})");
  const std::string launcher = opened(1);
  ASSERT_TRUE(launcher.starts_with("http://localhost:1736")) << launcher;

  auto launched = Chromium::launch(profile_.path());
  ASSERT_TRUE(launched) << launched.error();
  page_ = std::move(*launched);
  Chromium& page = *page_;
  ASSERT_TRUE(page.navigate(launcher));
  ASSERT_TRUE(page.wait_until("window.__opened === 1", "the widget opened on init"));

  // The hostile app id reaches the widget unchanged, and ran nothing.
  EXPECT_EQ(page.evaluate("APP").value_or(json::Value()), HOSTILE_APP_ID);
  EXPECT_EQ(page.evaluate("__setup.applicationId").value_or(json::Value()), HOSTILE_APP_ID);
  EXPECT_EQ(page.evaluate("__setup.environment").value_or(json::Value()), "development");
  EXPECT_EQ(page.evaluate("document.scripts.length").value_or(json::Value()), 2);

  // Leaving the widget.
  EXPECT_EQ(page.evaluate("__setup.onExit(), [document.getElementById('msg').textContent,"
                          " getComputedStyle(document.getElementById('retry')).display]")
                .value_or(json::Value()),
            json::Value({"Cancelled.", "inline-block"}));

  // A refused callback (the state altered on its way) shows the status, no done page.
  ASSERT_TRUE(page.evaluate(
      "(() => { const f = window.fetch; window.fetch = (u, o) => f(u, Object.assign({}, o,"
      " {body: o.body.replace(/state=[^&]*/, 'state=0')})); __setup.onSuccess({accessToken:"
      " 'tok', enrollment: {id: 'enr_refused'}}); return true; })()"));
  auto refused = page.wait_until("document.getElementById('err').textContent", "the error line");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, "Callback failed: HTTP 403");
  EXPECT_EQ(page.evaluate("location.pathname").value_or(json::Value()), "/teller/start");

  // The real thing: the page posts the token with its state and lands on the done page.
  ASSERT_TRUE(page.navigate(launcher));
  ASSERT_TRUE(page.wait_until("window.__opened === 1", "the widget opened again"));
  ASSERT_TRUE(page.evaluate(
      "__setup.onSuccess({accessToken: 'tok+/= \\u00e9', enrollment: {id: 'enr_browser'}}), true"));
  // The page navigates away meanwhile, so ask again until the done page answers.
  json::Value done;
  for (int i = 0; i < 300 && done != json::Value({"Kiru - Bank Connected", "?done=1"}); ++i) {
    std::this_thread::sleep_for(100ms);
    done = page.evaluate("[document.title, location.search]").value_or(json::Value());
  }
  EXPECT_EQ(done, json::Value({"Kiru - Bank Connected", "?done=1"}));

  ASSERT_TRUE(events.read_until("teller_enrollment_complete", 60s)) << events.data();
  EXPECT_NE(events.data().find(
                R"({"event":"teller_enrollment_complete","payload":{"enrollment_id":"enr_browser",)"
                R"("institution_name":"Browser Bank","success":true}})"),
            std::string::npos)
      << events.data();
  ASSERT_FALSE(bank.requests().empty());
  EXPECT_EQ(bank.requests().front().header("Authorization"),
            "Basic " + base64::encode("tok+/= \xc3\xa9:"));
  EXPECT_EQ(events.data().find("tok+/="), std::string::npos);
}

}  // namespace
}  // namespace kiru::test
