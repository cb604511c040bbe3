// The marketplace and developer relays through `kiru invoke` against the fake
// cloud: a signed-in (or signed-out) HOME and short readers of what the fake saw.
#pragma once
#include <string>
#include <vector>

#include "cloud_invoke_fixture.h"

namespace kiru::cloud::testing {

// The outcomes of the two failures every relay shares.
inline constexpr const char* NOT_LOGGED_IN = "error: Not logged in \u2014 please sign in first.";
inline constexpr const char* UNDECODABLE = "error: error decoding response body";

class RelayInvoke : public CloudInvoke {
 protected:
  // A plaintext session, migrated by the next start (also after an earlier one).
  void sign_in(const std::string& token = "access-1") {
    fs::remove(file(".auth_migrated"));
    plant_session({{"auth_token", token}});
  }
  void sign_out() { fs::remove(file("auth.json")); }

  // A reply with this status and no body at all.
  static fakes::FakeResponse bodiless(int status) {
    fakes::FakeResponse r;
    r.status = status;
    return r;
  }

  // The resolved JSON text, or "error: " and the rejection text.
  std::string outcome(const std::string& command, const json::Value& args = json::Value::object()) {
    auto r = invoke(command, args);
    if (r.exit_code != 0) return "error: " + rejection(r);
    if (r.out.ends_with('\n')) r.out.pop_back();
    return r.out;
  }

  // What reached the API, one "METHOD target" per request, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& c : cloud_.requests()) out.push_back(c.request.method + " " + c.request.target);
    return out;
  }
  // The one request the last command sent; fails the test when there was not one.
  fakes::RecordedRequest only_request() const {
    auto all = cloud_.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? fakes::RecordedRequest{} : all.back().request;
  }
};

}  // namespace kiru::cloud::testing
