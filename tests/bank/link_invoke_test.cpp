// `kiru invoke teller_start_connect` with HOME in a temporary folder and a chosen
// system opener on PATH. It binds the fixed port range, so these suites hold its
// CTest resource lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "bank/zip_import.h"
#include "bank_fixture.h"
#include "support/run_kiru.h"
#include "vault/vault_store.h"
#include "support/pattern.h"

namespace kiru::bank::testing {
namespace {

using namespace std::chrono_literals;

// Runs the program as a separate process whose PATH holds only bin(), so each test decides which
// opener, if any, can be found.
class TellerPortsInvoke : public BankHome {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a missing binary is not reported
    // as a failure.
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    BankHome::SetUp();
    fs::create_directories(bin());
  }
  fs::path bin() const { return root() / "bin"; }
  fs::path opened_file() const { return root() / "opened.txt"; }

  // An xdg-open on PATH that writes down what it was asked to open.
  void install_recording_opener() {
    // The script has to work with that same narrow PATH: it names /bin/sh in full and uses just
    // printf, which common shells have built in.
    fs::path script = bin() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string opened() const {
    // The opener may write its line after the program has returned, so this polls up to 100 times,
    // 50 ms apart, about five seconds, and then gives an empty text.
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(opened_file());
      std::string line;
      if (std::getline(in, line)) return line;
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }
  test::RunResult start() { return invoke("teller_start_connect", {}, {{"PATH", bin().string()}}); }
  // Drops one closing newline before searching, so "a\nb\n" gives "b"; text with no other newline
  // is returned whole.
  static std::string last_line(std::string err) {
    if (err.ends_with('\n')) err.pop_back();
    size_t nl = err.rfind('\n');
    return nl == std::string::npos ? err : err.substr(nl + 1);
  }
};

TEST_F(TellerPortsInvoke, WithoutAnAppIdNothingIsBound) {
  install_recording_opener();
  auto r = start();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(last_line(r.err), "Teller credentials not configured. Import your teller.zip first.");
  // The refusal must come before the port is taken and before the browser is asked for, so neither
  // leaves a trace.
  EXPECT_EQ(r.err.find("[TellerCallback] Listening"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(opened_file()));
}

TEST_F(TellerPortsInvoke, AFailingOpenerFailsTheStart) {
  ASSERT_TRUE(vault::vault_entry_set(KEY_APP_ID, "app_x"));
  struct Case {
    const char* opener;  // the xdg-open script's body; none: PATH holds neither it nor gio
    const char* error;   // a pattern of the last line
  };
  const Case cases[] = {
      {nullptr, "Failed to open browser: No system opener found: install xdg-utils or GLib's gio"},
      {"echo 'xdg-open: no method available' >&2; exit 3",
       "Failed to open browser: Failed to open http://localhost:1736[0-9]/teller/start: xdg-open "
       "exited with status 3"},
  };
  for (const Case& c : cases) {
    // Clears the script of the preceding case, so that a case without an opener really finds none.
    fs::remove(bin() / "xdg-open");
    if (c.opener) {
      std::ofstream(bin() / "xdg-open") << "#!/bin/sh\n" << c.opener << "\n";
      fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
    }
    auto r = start();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(test::full_match(last_line(r.err), c.error)) << r.err;
    // The listener starts before the opener is tried, so its line appears even though the command
    // fails.
    EXPECT_NE(r.err.find("[TellerCallback] Listening on localhost:1736"), std::string::npos) << r.err;
  }
}

TEST_F(TellerPortsInvoke, TheLauncherAddressGoesToTheOpener) {
  ASSERT_TRUE(vault::vault_entry_set(KEY_APP_ID, "app_x"));
  install_recording_opener();
  auto r = start();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The command answers as soon as the browser is asked to open the page; it does not wait for the
  // link to be completed.
  EXPECT_EQ(r.out, "{\"status\":\"connecting\"}\n");
  std::string url = opened();
  EXPECT_TRUE(test::full_match(url, "http://localhost:1736[0-9]/teller/start")) << url;
  EXPECT_NE(r.err.find("[Teller] Opened Teller Connect launcher, waiting for callback on port " +
                       url.substr(17, 5)),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kiru::bank::testing
