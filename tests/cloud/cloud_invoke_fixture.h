// Runs the real program's `kiru invoke` against the fake cloud with HOME in a
// temporary folder; a session is planted as a plaintext "auth.json", which the
// first start migrates.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "cloud_fixture.h"
#include "common/json.h"
#include "support/run_kiru.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"

namespace kiru::cloud::testing {

class CloudInvoke : public CloudHome {
 protected:
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    CloudHome::SetUp();
  }

  test::RunResult invoke(const std::string& command,
                        const json::Value& args = json::Value::object()) {
    return invoke_at(home(), command, args);
  }
  // The same with another HOME (a second desktop on the same cloud).
  test::RunResult invoke_at(const fs::path& home_dir, const std::string& command,
                           const json::Value& args = json::Value::object()) {
    return test::run_kiru({"invoke", command, json::dump(args)},
                         {{"HOME", home_dir.string()},
                          {"USERPROFILE", std::nullopt},
                          {"XDG_DATA_HOME", std::nullopt},
                          {"KIRU_LOG", "info"},
                          {"KIRU_CLOUD_AUTH_URL", cloud_.auth_url()},
                          {"KIRU_CLOUD_API_URL", cloud_.api_url()},
                          {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()}});
  }
  // The resolved JSON text (without its line end), or "rejected: …".
  std::string resolved(const std::string& command,
                       const json::Value& args = json::Value::object()) {
    auto r = invoke(command, args);
    if (r.exit_code != 0) return "rejected: " + r.err;
    if (r.out.ends_with('\n')) r.out.pop_back();
    return r.out;
  }
  // The rejection text: the last line on standard error (log lines come first).
  static std::string rejection(const test::RunResult& r) {
    std::string err = r.err;
    if (err.ends_with('\n')) err.pop_back();
    size_t nl = err.rfind('\n');
    return nl == std::string::npos ? err : err.substr(nl + 1);
  }
  void plant_session(const json::Value& auth_state) {
    write_bytes(file("auth.json"), json::dump(auth_state));
  }

  fakes::FakeCloud cloud_;
};

}  // namespace kiru::cloud::testing
