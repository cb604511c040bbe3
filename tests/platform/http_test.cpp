// The HTTP client against the fake server over real TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "platform/http.h"
#include "platform/http_testing.h"
#include "platform/runtime.h"

namespace kiru::platform::http {
namespace {

using fakes::FakeHttpsServer;
using fakes::FakeResponse;
using fakes::FakeServerOptions;
using fakes::TestPki;
using namespace std::chrono_literals;

HttpClient make_client(HttpClientConfig cfg = {}) {
  auto c = HttpClient::create(std::move(cfg));
  EXPECT_TRUE(c.has_value()) << c.error();
  return *c;
}

ClientIdentity test_identity() {
  const auto& pki = TestPki::shared();
  auto id = ClientIdentity::from_pem(pki.client.cert_pem, pki.client.key_pem);
  EXPECT_TRUE(id.has_value()) << id.error();
  return *id;
}

class HttpTest : public ::testing::Test {
 protected:
  fakes::TrustTestCa trust_;
};

TEST_F(HttpTest, BasicAuthWithClientCertificateArrivesExactly) {
  FakeServerOptions opts;
  opts.client_ca_pem = TestPki::shared().ca.cert_pem;
  FakeHttpsServer server(opts);
  server.on("GET", "/accounts", FakeResponse::json(200, "[]"));

  HttpClientConfig cfg;
  cfg.identity = test_identity();
  cfg.connect_timeout = 10s;
  cfg.timeout = 30s;
  HttpClient client = make_client(cfg);
  HttpRequest req;
  req.url = server.base_url() + "/accounts";
  req.basic_auth = BasicAuth{"tok", std::nullopt};
  auto resp = client.send(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().describe();
  EXPECT_EQ(resp->status(), 200);
  EXPECT_EQ(*resp->bytes(), "[]");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/accounts");
  EXPECT_EQ(reqs[0].header("Authorization").value_or(""), "Basic dG9rOg==");
  EXPECT_NE(reqs[0].client_cert_subject.find("kiru-test-client"), std::string::npos)
      << reqs[0].client_cert_subject;
  // Besides ours only Host (first) and the usual Accept (last).
  std::vector<std::string> names;
  for (const auto& [k, v] : reqs[0].headers) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization", "Accept"}));
}

TEST_F(HttpTest, BasicAuthWithPassword) {
  FakeHttpsServer server;
  HttpRequest req;
  req.url = server.base_url() + "/";
  req.basic_auth = BasicAuth{"user", "pa:ss"};
  ASSERT_TRUE(make_client().send(req).has_value());
  EXPECT_EQ(server.requests().at(0).header("authorization").value_or(""), "Basic dXNlcjpwYTpzcw==");
}

TEST_F(HttpTest, RequiredClientCertificateMissingFailsTheHandshake) {
  FakeServerOptions opts;
  opts.client_ca_pem = TestPki::shared().ca.cert_pem;
  FakeHttpsServer server(opts);
  auto resp = make_client().get(server.base_url() + "/accounts");
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is_send());
  EXPECT_EQ(resp.error().message, "error sending request for url (" + server.base_url() + "/accounts)");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpTest, ClientCertificateFromAnotherCaIsRejected) {
  FakeServerOptions opts;
  opts.client_ca_pem = TestPki::shared().ca.cert_pem;
  FakeHttpsServer server(opts);
  const auto& pki = TestPki::shared();
  HttpClientConfig cfg;
  cfg.identity = *ClientIdentity::from_pem(pki.other_client.cert_pem, pki.other_client.key_pem);
  auto resp = make_client(cfg).get(server.base_url() + "/");
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is_send());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpTest, ErrorStatusKeepsStatusReasonAndExactBody) {
  FakeHttpsServer server;
  server.on("GET", "/accounts", FakeResponse::json(401, R"({"error":"x"})"));
  auto resp = make_client().get(server.base_url() + "/accounts");
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status(), 401);
  EXPECT_EQ(resp->reason(), "Unauthorized");
  EXPECT_EQ(resp->status_text(), "401 Unauthorized");
  EXPECT_FALSE(resp->is_success());
  EXPECT_EQ(*resp->text(), R"({"error":"x"})");
}

TEST_F(HttpTest, UnknownStatusHasNoReasonPhrase) {
  FakeHttpsServer server;
  FakeResponse r;
  r.status = 599;
  r.reason = "Whatever The Server Says";
  server.enqueue(r);
  auto resp = make_client().get(server.base_url() + "/");
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status(), 599);
  EXPECT_EQ(resp->reason(), "<unknown status code>");
  EXPECT_EQ(resp->status_text(), "599 <unknown status code>");
}

TEST_F(HttpTest, GarbageKeyFailsBeforeAnyConnection) {
  FakeServerOptions opts;
  opts.client_ca_pem = TestPki::shared().ca.cert_pem;
  FakeHttpsServer server(opts);
  auto id = ClientIdentity::from_pem(TestPki::shared().client.cert_pem, "this is not a key");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "no private key found in PEM text");
  auto id2 = ClientIdentity::from_pem(TestPki::shared().client.cert_pem,
                                      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  ASSERT_FALSE(id2.has_value());
  EXPECT_TRUE(id2.error().starts_with("invalid private key: ")) << id2.error();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(HttpTest, KeyOfAnotherCertificateFailsWhenTheClientIsBuilt) {
  FakeHttpsServer server;
  const auto& pki = TestPki::shared();
  auto id = ClientIdentity::from_pem(pki.client.cert_pem, pki.other_client.key_pem);
  ASSERT_TRUE(id.has_value()) << id.error();
  HttpClientConfig cfg;
  cfg.identity = *id;
  auto client = HttpClient::create(cfg);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "the private key does not match the certificate");
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(HttpTest, ControlBytesInHeaderValuesAreRefusedBeforeConnecting) {
  FakeHttpsServer server;
  HttpClient client = make_client();
  for (const std::string& bad : std::vector<std::string>{"sk-abc\n", "a\r\nX-Injected: 1", std::string("a\0b", 3), "a\x01", "a\x7f"}) {
    HttpRequest req;
    req.method = "POST";
    req.url = server.base_url() + "/v1/messages";
    req.headers = {{"x-api-key", bad}};
    auto resp = client.send(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().is_builder());
    EXPECT_EQ(resp.error().message, "builder error: invalid value for HTTP header x-api-key");
    EXPECT_EQ(resp.error().message.find(bad), std::string::npos);
  }
  HttpRequest bad_name;
  bad_name.url = server.base_url() + "/";
  bad_name.headers = {{"bad name", "v"}};
  EXPECT_TRUE(client.send(bad_name).error().is_builder());
  EXPECT_EQ(server.connections(), 0u);

  HttpRequest tab;  // a tab is allowed
  tab.url = server.base_url() + "/";
  tab.headers = {{"x-note", "a\tb"}};
  ASSERT_TRUE(client.send(tab).has_value());
  EXPECT_EQ(server.requests().at(0).header("x-note").value_or(""), "a\tb");
}

TEST_F(HttpTest, DroppedBeforeHeadAndCutBodyAreToldApart) {
  FakeHttpsServer server;
  FakeResponse drop;
  drop.fault = FakeResponse::Fault::DropBeforeHead;
  server.on("GET", "/drop", drop);
  FakeResponse cut = FakeResponse::text(200, std::string(1000, 'x'));
  cut.fault = FakeResponse::Fault::CutBody;
  cut.cut_at = 100;
  server.on("GET", "/cut", cut);
  HttpClient client = make_client();

  auto dropped = client.get(server.base_url() + "/drop");
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().is_send());
  EXPECT_FALSE(dropped.error().timed_out);
  EXPECT_EQ(dropped.error().message, "error sending request for url (" + server.base_url() + "/drop)");

  auto cut_short = client.get(server.base_url() + "/cut");
  ASSERT_TRUE(cut_short.has_value()) << cut_short.error().describe();
  EXPECT_EQ(cut_short->status(), 200);
  ASSERT_TRUE(cut_short->body_error().has_value());
  EXPECT_TRUE(cut_short->body_error()->is_body());
  EXPECT_EQ(cut_short->body_error()->message, "request or response body error");
  EXPECT_FALSE(cut_short->text().has_value());
  EXPECT_TRUE(cut_short->json().error().is_body());
  EXPECT_EQ(cut_short->raw_body().size(), 100u);
}

TEST_F(HttpTest, TotalTimeoutFiresBeforeTheHead) {
  FakeHttpsServer server;
  FakeResponse slow = FakeResponse::text(200, "late");
  slow.delay = 5s;
  server.enqueue(slow);
  HttpClientConfig cfg;
  cfg.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto resp = make_client(cfg).get(server.base_url() + "/slow");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is_send());
  EXPECT_TRUE(resp.error().timed_out);
  EXPECT_EQ(resp.error().message, "error sending request for url (" + server.base_url() + "/slow)");
  EXPECT_LT(took, 3s);
}

TEST_F(HttpTest, PerRequestTimeoutWhileReadingTheBodyIsABodyError) {
  FakeHttpsServer server;
  FakeResponse slow = FakeResponse::text(200, "body");
  slow.body_delay = 5s;
  server.enqueue(slow);
  HttpRequest req;
  req.url = server.base_url() + "/";
  req.timeout = 300ms;
  auto resp = make_client().send(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().describe();
  ASSERT_TRUE(resp->body_error().has_value());
  EXPECT_TRUE(resp->body_error()->is_body());
  EXPECT_TRUE(resp->body_error()->timed_out);
}

TEST_F(HttpTest, UnknownServerCaIsRefusedUnlessCaFileNamesIt) {
  const auto& pki = TestPki::shared();
  FakeServerOptions opts;
  opts.cert_pem = pki.other_server.cert_pem;
  opts.key_pem = pki.other_server.key_pem;
  FakeHttpsServer server(opts);
  {
    auto resp = make_client().get(server.base_url() + "/");
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(resp.error().is_send());
    EXPECT_NE(resp.error().detail.find("certificate"), std::string::npos) << resp.error().detail;
  }
  {
    test::EnvVar no_ca("KIRU_CA_FILE", nullptr);
    EXPECT_FALSE(make_client().get(server.base_url() + "/").has_value());
  }
  {
    std::string file = fakes::write_temp_file("other-ca.pem", pki.other_ca.cert_pem);
    test::EnvVar ca("KIRU_CA_FILE", file.c_str());
    auto resp = make_client().get(server.base_url() + "/");
    ASSERT_TRUE(resp.has_value()) << resp.error().describe();
    EXPECT_EQ(resp->status(), 404);
  }
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpTest, OurCaIsNotTrustedWithoutCaFile) {
  FakeHttpsServer server;
  test::EnvVar no_ca("KIRU_CA_FILE", nullptr);
  auto resp = make_client().get(server.base_url() + "/");
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is_send());
}

TEST(HttpTrust, SystemStoreIsLoaded) { EXPECT_GT(system_trust_anchor_count(), 50u); }

TEST_F(HttpTest, HostNameIsVerified) {
  const auto& pki = TestPki::shared();
  auto cert = fakes::make_leaf(pki.ca, {"elsewhere.example", {"elsewhere.example"}, {}, true, false});
  FakeServerOptions opts;
  opts.cert_pem = cert.cert_pem;
  opts.key_pem = cert.key_pem;
  FakeHttpsServer server(opts);
  auto resp = make_client().get(server.base_url() + "/");
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is_send());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpTest, UnreadableCaFileFailsTheBuild) {
  test::EnvVar ca("KIRU_CA_FILE", "/nonexistent/ca.pem");
  auto client = HttpClient::create();
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().starts_with("cannot read KIRU_CA_FILE /nonexistent/ca.pem")) << client.error();
}

TEST_F(HttpTest, FiftyConcurrentRequestsOverOneClient) {
  FakeHttpsServer server;
  server.set_fallback([](const fakes::RecordedRequest& r) { return FakeResponse::text(200, "echo " + r.query); });
  HttpClient client = make_client();
  std::vector<int> ids(50);
  for (int i = 0; i < 50; ++i) ids[i] = i;
  auto bodies = parallel_map(ids, [&](int i) -> std::string {
    auto resp = client.get(server.base_url() + "/item?i=" + std::to_string(i));
    if (!resp) return "error: " + resp.error().describe();
    return resp->text().value_or("body error");
  });
  ASSERT_EQ(bodies.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(bodies[i], "echo i=" + std::to_string(i));
  EXPECT_EQ(server.request_count(), 50u);
}

TEST_F(HttpTest, FiftyConcurrentTasksOnTheRuntime) {
  FakeHttpsServer server;
  server.set_fallback([](const fakes::RecordedRequest&) { return FakeResponse::text(200, "ok"); });
  HttpClient client = make_client();
  std::vector<std::future<Result<int>>> futures;
  for (int i = 0; i < 50; ++i) {
    futures.push_back(Runtime::instance().spawn_result<int>([&client, &server]() -> Result<int> {
      auto resp = client.get(server.base_url() + "/");
      if (!resp) return fail(resp.error().describe());
      return resp->status();
    }));
  }
  for (auto& f : futures) {
    auto r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, 200);
  }
}

TEST_F(HttpTest, HeadersGoInOrderAndBodyIsSentAsIs) {
  FakeHttpsServer server;
  HttpRequest req;
  req.method = "POST";
  req.url = server.base_url() + "/v1/messages";
  req.headers = {{"accept-encoding", "identity"},
                 {"x-api-key", "k"},
                 {"anthropic-version", "2023-06-01"},
                 {"content-type", "application/json"}};
  req.body = R"({"model":"m"})";
  ASSERT_TRUE(make_client().send(req).has_value());
  auto r = server.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, req.body);
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : r.headers) {
    if (h.first != "Host" && h.first != "Accept" && h.first != "Content-Length") ours.push_back(h);
  }
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"accept-encoding", "identity"},
                      {"x-api-key", "k"},
                      {"anthropic-version", "2023-06-01"},
                      {"content-type", "application/json"}}));
  EXPECT_EQ(r.header("content-length").value_or(""), std::to_string(req.body.size()));
  EXPECT_FALSE(r.header("expect").has_value());
}

TEST_F(HttpTest, PostWithoutContentTypeGetsNoDefaultOne) {
  FakeHttpsServer server;
  auto resp = make_client().post(server.base_url() + "/x", "a=b");
  ASSERT_TRUE(resp.has_value());
  EXPECT_FALSE(server.requests().at(0).header("content-type").has_value());
}

TEST_F(HttpTest, MethodsAndLargeBody) {
  FakeHttpsServer server;
  HttpClient client = make_client();
  std::string big(3 << 20, 'b');
  for (std::string m : {"PUT", "DELETE", "PATCH", "GET", "HEAD"}) {
    HttpRequest req;
    req.method = m;
    req.url = server.base_url() + "/vault/sync";
    if (m == "PUT") req.body = big;
    auto resp = client.send(req);
    ASSERT_TRUE(resp.has_value()) << m << " " << resp.error().describe();
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body.size(), big.size());
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_TRUE(reqs[1].body.empty());
  EXPECT_EQ(reqs[2].method, "PATCH");
  EXPECT_EQ(reqs[3].method, "GET");
  EXPECT_EQ(reqs[4].method, "HEAD");
}

TEST_F(HttpTest, RedirectsAreNotFollowedByDefault) {
  FakeHttpsServer server;
  FakeResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "/elsewhere"}};
  server.on("GET", "/start", moved);
  server.on("GET", "/elsewhere", FakeResponse::text(200, "there"));

  auto plain = make_client().get(server.base_url() + "/start");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status(), 302);
  EXPECT_EQ(plain->headers().get("location").value_or(""), "/elsewhere");

  HttpClientConfig cfg;
  cfg.follow_redirects = true;
  auto followed = make_client(cfg).get(server.base_url() + "/start");
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(*followed->text(), "there");
  EXPECT_EQ(followed->url(), server.base_url() + "/elsewhere");
}

TEST_F(HttpTest, BodySizeCap) {
  FakeHttpsServer server;
  server.enqueue(FakeResponse::text(200, std::string(5000, 'z')));
  HttpClientConfig cfg;
  cfg.max_body_bytes = 1000;
  auto resp = make_client(cfg).get(server.base_url() + "/");
  ASSERT_TRUE(resp.has_value());
  ASSERT_TRUE(resp->body_error().has_value());
  EXPECT_TRUE(resp->body_error()->is_body());
  EXPECT_EQ(resp->body_error()->detail, "response body is larger than 1000 bytes");

  // A request's own cap replaces the client's, in both directions.
  for (auto [cap, fails] : {std::pair<size_t, bool>{4999, true}, {5000, false}}) {
    server.enqueue(FakeResponse::text(200, std::string(5000, 'z')));
    HttpRequest request;
    request.url = server.base_url() + "/";
    request.max_body_bytes = cap;
    auto capped = make_client(cfg).send(request);
    ASSERT_TRUE(capped.has_value()) << cap;
    EXPECT_EQ(capped->body_error().has_value(), fails) << cap;
    if (fails) {
      EXPECT_EQ(capped->body_error()->detail, "response body is larger than 4999 bytes");
    } else {
      EXPECT_EQ(capped->raw_body().size(), 5000u);
    }
  }
}

// A caller that needs only the status stops at a 2xx head; any other answer's
// body is still read (it carries the error).
TEST_F(HttpTest, ASuccessBodyCanBeLeftUnread) {
  FakeHttpsServer server;
  HttpClient client = make_client();
  struct Case {
    int status;
    size_t body_read;
  };
  for (const Case c : {Case{200, 0}, Case{204, 0}, Case{404, 5000}, Case{500, 5000}}) {
    server.enqueue(FakeResponse::text(c.status, c.status == 204 ? std::string() : std::string(5000, 'z')));
    HttpRequest request;
    request.url = server.base_url() + "/";
    request.read_success_body = false;
    auto resp = client.send(request);
    ASSERT_TRUE(resp.has_value()) << c.status << ": " << resp.error().describe();
    EXPECT_EQ(resp->status(), c.status);
    EXPECT_FALSE(resp->body_error().has_value()) << c.status << ": " << resp->body_error()->describe();
    EXPECT_EQ(resp->raw_body().size(), c.body_read) << c.status;
  }
  // The connection it left is not reused half-read.
  server.enqueue(FakeResponse::text(200, "whole"));
  auto next = client.get(server.base_url() + "/");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->raw_body(), "whole");
}

TEST_F(HttpTest, UrlsThatCannotBeFormedAreBuilderErrors) {
  HttpClient client = make_client();
  for (std::string url : {"/chat/completions", "", "not a url", "ftp://127.0.0.1/x"}) {
    auto resp = client.get(url);
    ASSERT_FALSE(resp.has_value()) << url;
    EXPECT_TRUE(resp.error().is_builder()) << url;
    EXPECT_TRUE(resp.error().message.starts_with("builder error")) << resp.error().message;
  }
  HttpClientConfig https_only;
  https_only.protocols = {"https"};
  auto resp = make_client(https_only).get("http://127.0.0.1:1/");
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message, "builder error: URL scheme is not allowed: http");
}

TEST_F(HttpTest, RefusedConnectionIsASendError) {
  uint16_t port;
  {
    FakeHttpsServer gone;
    port = gone.port();
  }
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x?y=1";
  auto resp = make_client().get(url);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().is_send());
  EXPECT_TRUE(resp.error().connect);
  EXPECT_EQ(resp.error().message, "error sending request for url (" + url + ")");
}

TEST_F(HttpTest, ResponseHeadersKeepOrderAndIgnoreCase) {
  FakeHttpsServer server;
  FakeResponse r = FakeResponse::text(200, "x");
  r.headers.push_back({"X-Multi", "1"});
  r.headers.push_back({"x-multi", "2"});
  server.enqueue(r);
  auto resp = make_client().get(server.base_url() + "/");
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->headers().get("CONTENT-TYPE").value_or(""), "text/plain");
  auto all = resp->headers().get_all("X-MULTI");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], "1");
  EXPECT_EQ(all[1], "2");
  EXPECT_EQ(resp->headers().fields().front().first, "Content-Type");
}

TEST_F(HttpTest, TextFollowsCharsetAndLossyReplacesInvalidBytes) {
  FakeHttpsServer server;
  server.enqueue(FakeResponse::text(200, "caf\xe9", "text/plain; charset=ISO-8859-1"));
  server.enqueue(FakeResponse::text(200, "caf\xe9", "text/plain"));
  HttpClient client = make_client();
  auto latin = client.get(server.base_url() + "/");
  EXPECT_EQ(*latin->text(), "caf\xc3\xa9");
  EXPECT_EQ(*latin->text_lossy(), "caf\xef\xbf\xbd");
  EXPECT_EQ(*latin->bytes(), "caf\xe9");
  auto utf8 = client.get(server.base_url() + "/");
  EXPECT_EQ(*utf8->text(), "caf\xef\xbf\xbd");
}

TEST_F(HttpTest, JsonDecodeError) {
  FakeHttpsServer server;
  server.enqueue(FakeResponse::text(200, "<html>no</html>", "text/html"));
  server.enqueue(FakeResponse::json(200, R"({"a":[1,2]})"));
  server.enqueue(FakeResponse::text(204, ""));
  HttpClient client = make_client();
  auto html = client.get(server.base_url() + "/")->json();
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().is_decode());
  EXPECT_EQ(html.error().message, "error decoding response body");
  auto good = client.get(server.base_url() + "/")->json();
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)["a"][1], 2);
  EXPECT_EQ(client.get(server.base_url() + "/")->json().error().message, "error decoding response body");
}

TEST_F(HttpTest, QueryArrivesAsBuilt) {
  FakeHttpsServer server;
  std::string q = form_urlencode({{"count", "250"}, {"from_id", "txn a/b"}});
  ASSERT_TRUE(make_client().get(server.base_url() + "/accounts/acc_1/transactions?" + q).has_value());
  auto r = server.requests().at(0);
  EXPECT_EQ(r.path, "/accounts/acc_1/transactions");
  EXPECT_EQ(r.query, "count=250&from_id=txn+a%2Fb");
}

TEST_F(HttpTest, UnsafeUrlBytesArePercentEncoded) {
  FakeHttpsServer server;
  auto resp = make_client().get(" " + server.base_url() + "/a b/\xc3\xa9?q=x y'\xc3\xa9&r=%2F#frag\n");
  ASSERT_TRUE(resp.has_value()) << resp.error().describe();
  auto r = server.requests().at(0);
  EXPECT_EQ(r.path, "/a%20b/%C3%A9");
  EXPECT_EQ(r.query, "q=x%20y%27%C3%A9&r=%2F");
  EXPECT_EQ(resp->url(), server.base_url() + "/a%20b/%C3%A9?q=x%20y%27%C3%A9&r=%2F#frag");
}

TEST_F(HttpTest, ConnectionsAreReusedWithinOneClient) {
  FakeHttpsServer server;
  HttpClient client = make_client();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.get(server.base_url() + "/").has_value());
  EXPECT_EQ(server.connections(), 1u);
  HttpClient other = make_client();
  ASSERT_TRUE(other.get(server.base_url() + "/").has_value());
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpTest, StopTokenCancelsARequest) {
  FakeHttpsServer server;
  FakeResponse slow = FakeResponse::text(200, "late");
  slow.delay = 5s;
  server.enqueue(slow);
  std::stop_source stop;
  HttpRequest req;
  req.url = server.base_url() + "/";
  req.stop = stop.get_token();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto resp = make_client().send(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpTest, PlainHttpServer) {
  FakeServerOptions opts;
  opts.tls = false;
  FakeHttpsServer server(opts);
  server.on("GET", "/api/tags", FakeResponse::json(200, "{}"));
  auto resp = make_client().get(server.base_url() + "/api/tags");
  ASSERT_TRUE(resp.has_value()) << resp.error().describe();
  EXPECT_EQ(resp->status(), 200);
}

// The server listens on 127.0.0.1 only; 127.0.0.2 is loopback with nobody on it.
TEST_F(HttpTest, PinnedAddressesAreTheOnlyOnesUsed) {
  FakeHttpsServer server;
  server.on("GET", "/", FakeResponse::text(200, "ok"));
  HttpClient client = make_client();
  std::string url = server.base_url("localhost") + "/";
  auto pinned_to = [&](std::vector<std::string> addresses) {
    HttpRequest req;
    req.url = url;
    req.pinned_addresses = std::move(addresses);
    return client.send(req);
  };
  // A kept connection to the name is not reused by a request pinned elsewhere,
  // and the pin does not stay behind for the next plain request.
  ASSERT_TRUE(client.get(url).has_value());
  auto elsewhere = pinned_to({"127.0.0.2"});
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere.error().is_send());
  EXPECT_TRUE(elsewhere.error().connect) << elsewhere.error().describe();
  ASSERT_TRUE(client.get(url).has_value());

  auto here = pinned_to({"127.0.0.2", "127.0.0.1"});
  ASSERT_TRUE(here.has_value()) << here.error().describe();
  EXPECT_EQ(here->status(), 200);

  auto none = pinned_to({});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().connect);
  EXPECT_EQ(none.error().describe(), "error sending request for url (" + url + "): Could not resolve host: localhost");

  auto garbage = pinned_to({"localhost"});
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().message, "builder error: not an IP address: localhost");
}

TEST_F(HttpTest, PinnedNameIsNeverLookedUp) {
  FakeServerOptions opts;
  opts.tls = false;
  FakeHttpsServer server(opts);
  // .invalid names never resolve, so only the pin can reach the server.
  HttpRequest req;
  req.url = server.base_url("kiru-pin.invalid") + "/x";
  req.pinned_addresses = {{"127.0.0.1"}};
  auto resp = make_client().send(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().describe();
  EXPECT_EQ(server.requests().at(0).header("Host").value_or(""),
            "kiru-pin.invalid:" + std::to_string(server.port()));

  // A host written as an address must itself be pinned.
  req.url = server.base_url() + "/x";
  req.pinned_addresses = {{"::ffff:127.0.0.1", "127.0.0.1"}};
  EXPECT_TRUE(make_client().send(req).has_value());
  req.pinned_addresses = {{"127.0.0.2"}};
  auto other = make_client().send(req);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().detail, "127.0.0.1 is not among the pinned addresses");
}

}  // namespace
}  // namespace kiru::platform::http
