// A fake of the maker's cloud service for tests: the authentication service and
// the cloud API, each on its own TLS server on 127.0.0.1 (trusted through
// TrustTestCa / KIRU_CA_FILE). Out of the box it holds one account and answers
// every route the desktop sends as the contract says; tests add accounts, script
// one-off replies per route and read the request log of both servers in arrival
// order. Thread-safe: scripts and the log may be used while requests run.
//
// Contract defaults:
//  - account a@x / "pw", record {"email":"a@x","id":"u1"}, access "access-1",
//    refresh "refresh-1"; a refresh rotates both ("access-2", "refresh-2", …).
//  - Codes: "123456" verifies an address and resets a password.
//  - Registration opens a session at once unless require_verification(true).
//  - Everything on the API but the marketplace reads needs "Bearer <access>";
//    /vault/sync keeps one bundle per service, else 404 {"detail":"No vault bundle"}.
//  - Pairing ("/pair/pending", "/pair/complete") has no contract answer: tests
//    script each reply (unscripted, the session check answers 401).
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_https_server.h"

namespace kiru::fakes {

struct CloudRequest {
  enum class Base { Auth, Api };
  Base base;
  RecordedRequest request;
};

class FakeCloud {
 public:
  struct Account {
    std::string email;
    std::string password;
    nlohmann::json record;  // what /auth/me and sign-in replies carry
    std::string access_token;
    std::string refresh_token;
  };

  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // The two bases, without a trailing "/" (KIRU_CLOUD_AUTH_URL, KIRU_CLOUD_API_URL).
  std::string auth_url() const;
  std::string api_url() const;

  void add_account(Account account);
  // The account of `email`, as it stands now (tokens rotate on refresh).
  std::optional<Account> account(std::string_view email) const;
  void require_verification(bool on);

  // The next request with this method and path (query ignored) gets `response`
  // instead of the contract's answer; several scripts for a route go in order.
  void script(std::string method, std::string path, FakeResponse response);

  // Every request to either base, in arrival order.
  std::vector<CloudRequest> requests() const;
  // The requests with this path (either base), in order.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_log();

  // The stored vault bundle (the body of the last accepted PUT), if any.
  std::optional<std::string> vault_bundle() const;

 private:
  FakeResponse answer(CloudRequest::Base base, const RecordedRequest& r);
  FakeResponse contract(CloudRequest::Base base, const RecordedRequest& r);
  FakeResponse auth_route(const RecordedRequest& r);
  FakeResponse api_route(const RecordedRequest& r);
  Account* by_access(const RecordedRequest& r);
  nlohmann::json session_reply(Account& a, const char* account_key);

  mutable std::mutex mu_;
  std::vector<Account> accounts_;
  bool verification_ = false;
  int next_token_ = 2;
  int next_user_ = 2;
  std::map<std::string, std::vector<FakeResponse>> scripts_;  // "METHOD path"
  std::vector<CloudRequest> log_;
  std::optional<std::string> bundle_;
  std::optional<nlohmann::json> household_;
  std::unique_ptr<FakeHttpsServer> auth_;
  std::unique_ptr<FakeHttpsServer> api_;
};

}  // namespace kiru::fakes
