// get_merchant_logo through the real program's `kiru invoke`, against a fake logo
// service (brand lookups and images on one TLS server), with HOME in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "fakes/fake_https_server.h"
#include "fakes/test_certs.h"
#include "logos/commands.h"
#include "store/connection.h"
#include "store/db.h"
#include "support/scratch_home.h"
#include "vault/vault_store.h"

namespace kiru::logos {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHttpsServer;
using fakes::FakeResponse;

// The explicit length keeps the zero byte inside the string: built from the literal alone, it
// would end after 8 bytes instead of 14.
const std::string PNG_BYTES("\x89PNG\r\n\x1a\n\0\x01icon", 14);
const json::Value NOT_FOUND = {{"found", false}};

// One logo entry with one format.
json::Value entry(const std::string& type, const std::string& src, int size = 128,
                  const std::string& format = "png") {
  // `size` fills both width and height, so one small value makes the whole entry unusable: 16
  // falls in the range of 1 to 31 pixels that is not chosen, while the default of 128 is accepted.
  return json::Value{{"type", type},
                     {"formats", json::Value::array({{{"src", src},
                                                      {"format", format},
                                                      {"width", size},
                                                      {"height", size}}})}};
}

FakeResponse image(std::string body, std::string content_type = "image/png") {
  FakeResponse r;
  // An empty type leaves the header out altogether, which gives a reply that declares no type.
  if (!content_type.empty()) r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + base64::encode(bytes);
}

// Runs each command as a real child process against a TLS server owned by the fixture. A test
// registers replies first, then invokes the program, then compares three things: the printed
// answer, the requests the server recorded and the rows left in the cache database. State passes
// from one invoke to the next through the files in the temporary home, so a repeated call shows
// what was stored.
class LogoCommand : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so without the binary neither the base set-up nor the
    // test body runs.
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    ScratchHomeTest::SetUp();
  }

  // The child learns the server's address from here, so `server_` must already be running when a
  // command is invoked. The debug level matters too: one test looks for a log line in the error
  // output.
  test::EnvChanges invoke_env() const override {
    return {{"KIRU_LOGO_API_URL", server_.base_url()},
            {"KIRU_CA_FILE", fakes::TestPki::shared().ca_file()},
            {"KIRU_LOG", "debug"}};
  }

  // Writes from the test process itself, not through the program. A failing ASSERT leaves just
  // this helper, so the test fails but its body still goes on.
  void store_key() { ASSERT_TRUE(vault::vault_entry_set(LOGO_API_KEY_ENTRY, "bf_key")); }

  // An image URL on the fake server.
  std::string src(const std::string& path) const { return server_.base_url() + path; }

  // The brand reply for `domain`: these logo entries.
  void serve_brand(const std::string& domain, std::vector<json::Value> logos) {
    server_.on("GET", "/v2/brands/" + domain,
               FakeResponse::json(200, json::dump(json::Value{{"logos", std::move(logos)}})));
  }
  // A brand with one icon at `path`, answered by `response`.
  void serve_icon(const std::string& domain, const std::string& path, FakeResponse response) {
    // The brand reply carries the full URL, as the program must fetch it, while the server
    // registers its answer under the path alone.
    serve_brand(domain, {entry("icon", src(path))});
    server_.on("GET", path, std::move(response));
  }

  json::Value logo(const std::string& domain) { return resolved("get_merchant_logo", {{"domain", domain}}); }

  // Every row of the logo table: "domain not_found content_type bytes".
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    {
      // The statement and the store lock go before the connection is reset.
      auto guard = store::lock_cache_db();
      auto stmt = guard.db().prepare(
          "SELECT domain, not_found, content_type, logo_data FROM merchant_logos ORDER BY domain");
      // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. If
      // prepare fails, the loop is skipped and the list stays empty.
      EXPECT_TRUE(stmt.has_value());
      while (stmt) {
        auto more = stmt->step();
        if (!more || !*more) break;
        auto r = stmt->row();
        auto blob = r.opt_blob(3);
        // Two levels: an outer miss means the column could not be read, an inner one means SQL
        // NULL. An empty image thus shows as "0" and a marked domain as "NULL".
        std::string bytes = !blob ? "?" : *blob ? std::to_string((*blob)->size()) : "NULL";
        out.push_back(fmt::format("{} {} {} {}", r.text(0).value_or("?"), r.i64(1).value_or(-1),
                                  r.text(2).value_or("?"), bytes));
      }
    }
    store::reset_cache_db_for_tests();  // let the next invoke open the file itself
    return out;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.path);
    return out;
  }

  FakeHttpsServer server_;
};

// The first call makes two requests, the brand lookup and then the image. Later spellings of the
// same domain reduce to the same key and find its row.
TEST_F(LogoCommand, DomainIsTrimmedAndLowerCasedThenServedFromTheTable) {
  store_key();
  serve_icon("example.com", "/img/icon.png", image(PNG_BYTES));

  const json::Value found = {{"found", true}, {"url", data_url("image/png", PNG_BYTES)}};
  EXPECT_EQ(logo("  Example.COM "), found);
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v2/brands/example.com", "/img/icon.png"}));
  auto requests = server_.requests();
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer bf_key");
  // The key goes to the brand lookup alone; the image is fetched without it, because its URL comes
  // from the reply and may name another host.
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(rows(), (std::vector<std::string>{"example.com 0 image/png 14"}));

  // Stored for good: the same logo again without asking the service.
  server_.clear_records();
  EXPECT_EQ(logo("example.com"), found);
  // U+3000 is the ideographic space, so trimming has to cover Unicode blanks and not just ASCII
  // ones.
  EXPECT_EQ(logo("\u3000EXAMPLE.com\t"), found);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(LogoCommand, BlankOrNonDomainTextIsNotFoundAndLeavesNoTrace) {
  store_key();
  // Answers any path with a 200, so a lookup that slipped through would reach the server and show
  // in the request count.
  server_.set_fallback([](const fakes::RecordedRequest&) { return FakeResponse::json(200, "{}"); });
  // Blank text in ASCII and Unicode, names without a dot, slashes, an inner blank, a leading
  // hyphen, a trailing dot and a percent escape. Each could otherwise change or break the path the
  // domain is put into.
  for (const char* domain : {"", "   ", "\t\u00a0\u2003", "localhost", "example", "a/b.com",
                             "../x.com", "exa mple.com", "example.com/../x", "-x.com", "example.com.",
                             "ex%41mple.com"}) {
    EXPECT_EQ(logo(domain), NOT_FOUND) << domain;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // Unlike a failed lookup, refused text gets no not_found row.
  EXPECT_EQ(rows(), std::vector<std::string>{});
}

TEST_F(LogoCommand, WithoutAKeyTheDomainIsMarkedForGood) {
  server_.set_fallback([](const fakes::RecordedRequest&) { return FakeResponse::json(200, "{}"); });
  EXPECT_EQ(logo("example.com"), NOT_FOUND);
  // A marked row has not_found 1, the type image/png and no image data.
  EXPECT_EQ(rows(), (std::vector<std::string>{"example.com 1 image/png NULL"}));

  // A key stored later does not lift the mark: the vault is not consulted again.
  EXPECT_EQ(resolved("vault_set", {{"field_path", LOGO_API_KEY_ENTRY}, {"value", "bf_key"}}),
            json::Value({{"status", "saved"}}));
  // The service could now deliver a logo, so a not-found answer can come from nothing but the
  // stored row.
  serve_icon("example.com", "/img/icon.png", image(PNG_BYTES));
  EXPECT_EQ(logo("example.com"), NOT_FOUND);
  // The records were not cleared, so the zero also covers the first call, made without a key.
  EXPECT_EQ(server_.request_count(), 0u);
  // A domain without a row does use the key now.
  serve_icon("other.com", "/img/other.png", image(PNG_BYTES));
  EXPECT_EQ(logo("other.com")["found"], true);
}

TEST_F(LogoCommand, AnErrorStatusIsLoggedAndMarked) {
  store_key();
  server_.on("GET", "/v2/brands/example.com", FakeResponse::json(404, R"({"message":"no"})"));
  // Uses invoke directly because the log line is in the error output. The exit code stays 0: a
  // missing logo is an ordinary answer, not a failed command.
  auto first = invoke("get_merchant_logo", {{"domain", "example.com"}});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(json::parse(first.out), NOT_FOUND);
  EXPECT_NE(first.err.find("[BrandFetch] example.com: HTTP 404"), std::string::npos) << first.err;

  EXPECT_EQ(logo("example.com"), NOT_FOUND);
  // Still one request after two calls, so the second was answered from the row.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"example.com 1 image/png NULL"}));
}

TEST_F(LogoCommand, UnusableBrandRepliesMark) {
  store_key();
  FakeResponse cut = FakeResponse::json(200, R"({"logos":[]})");
  cut.fault = FakeResponse::Fault::DropBeforeHead;
  // Apart from the dropped connection, the status is 200 throughout, so it is the body that makes
  // the reply unusable: not JSON, no "logos", "logos" as an object, or an empty list.
  const std::vector<std::pair<const char*, FakeResponse>> cases = {
      {"not-json.com", FakeResponse::text(200, "<html>")},
      {"no-logos.com", FakeResponse::json(200, R"({"name":"x"})")},
      {"logos-object.com", FakeResponse::json(200, R"({"logos":{"type":"icon"}})")},
      {"empty-logos.com", FakeResponse::json(200, R"({"logos":[]})")},
      {"dropped.com", cut},
  };
  for (const auto& [domain, response] : cases) {
    server_.on("GET", std::string("/v2/brands/") + domain, response);
    EXPECT_EQ(logo(domain), NOT_FOUND) << domain;
  }
  // Sorted by domain because rows() orders them, not in the order of the cases.
  EXPECT_EQ(rows(), (std::vector<std::string>{"dropped.com 1 image/png NULL", "empty-logos.com 1 image/png NULL",
                                              "logos-object.com 1 image/png NULL", "no-logos.com 1 image/png NULL",
                                              "not-json.com 1 image/png NULL"}));
}

TEST_F(LogoCommand, TheLogoEntryIsChosenByTypeThenByOrder) {
  store_key();
  struct Case {
    const char* domain;
    std::vector<json::Value> logos;
    const char* fetched;  // nullptr: nothing fits
  };
  // The preference is icon, logo, symbol, then whatever other type comes first with a usable
  // format. In other-types.com the 8-pixel banner is too small and the next entry has no formats,
  // so the third one is fetched.
  const std::vector<Case> cases = {
      {"icon-wins.com", {entry("logo", src("/logo.png")), entry("icon", src("/icon.png"))}, "/icon.png"},
      {"logo-over-symbol.com",
       {entry("symbol", src("/symbol.png")), entry("logo", src("/logo.png"))}, "/logo.png"},
      // An icon whose formats are all too small gives way to the next type.
      {"tiny-icon.com", {entry("icon", src("/tiny.png"), 16), entry("symbol", src("/symbol.png"))},
       "/symbol.png"},
      {"other-types.com",
       {entry("banner", src("/banner.png"), 8), json::Value{{"type", "other"}},
        entry("other", src("/other.png"))},
       "/other.png"},
      {"none-fit.com", {entry("icon", src("/tiny.png"), 20), json::Value("icon")}, nullptr},
  };
  for (const auto& c : cases) {
    serve_brand(c.domain, c.logos);
    for (const char* path : {"/logo.png", "/icon.png", "/symbol.png", "/other.png", "/banner.png",
                             "/tiny.png"}) {
      // Each body names its own path, so the returned data URL tells which image was downloaded.
      // All are served in every case, so a wrong choice would show up as different bytes.
      server_.on("GET", path, image(std::string("bytes of ") + path));
    }
    server_.clear_records();
    json::Value answer = logo(c.domain);
    if (c.fetched == nullptr) {
      EXPECT_EQ(answer, NOT_FOUND) << c.domain;
      // The brand lookup alone: with no usable format there is no image to request.
      EXPECT_EQ(server_.request_count(), 1u) << c.domain;
      continue;
    }
    EXPECT_EQ(answer["url"], data_url("image/png", std::string("bytes of ") + c.fetched)) << c.domain;
    EXPECT_EQ(paths().back(), c.fetched) << c.domain;
  }
}

TEST_F(LogoCommand, TheDeclaredImageTypeIsKeptAndNoneMeansPng) {
  store_key();
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";
  serve_icon("plain.com", "/plain", image(PNG_BYTES, ""));
  serve_icon("vector.com", "/vector.svg", image(svg, "image/svg+xml"));
  serve_icon("empty.com", "/empty.png", image(""));

  EXPECT_EQ(logo("plain.com")["url"], data_url("image/png", PNG_BYTES));
  EXPECT_EQ(logo("vector.com")["url"], "data:image/svg+xml;base64," + base64::encode(svg));
  // An empty body still counts as a found logo; its row holds 0 bytes, not NULL.
  EXPECT_EQ(logo("empty.com")["url"], "data:image/png;base64,");
  EXPECT_EQ(rows(), (std::vector<std::string>{"empty.com 0 image/png 0", "plain.com 0 image/png 14",
                                              "vector.com 0 image/svg+xml 41"}));
}

TEST_F(LogoCommand, AFailedOrRefusedImageMarksTheDomain) {
  store_key();
  FakeResponse redirect;
  // The target does serve a good image, so the domain would be found if the redirect were
  // followed.
  redirect.status = 302;
  redirect.headers = {{"Location", "/img/real.png"}};
  server_.on("GET", "/img/real.png", image(PNG_BYTES));
  // A second server without TLS. Its image is good as well, so what rules it out is the plain http
  // address.
  fakes::FakeServerOptions plain_options;
  plain_options.tls = false;
  FakeHttpsServer plain(plain_options);
  plain.on("GET", "/img/real.png", image(PNG_BYTES));
  struct Case {
    const char* domain;
    std::string src;
    FakeResponse response;
  };
  const std::vector<Case> cases = {
      {"failed.com", src("/img/failed.png"), FakeResponse::text(500, "down")},
      {"plain-http.com", plain.base_url() + "/img/real.png", image(PNG_BYTES)},
      {"redirect.com", src("/img/moved.png"), redirect},
      {"huge.com", src("/img/huge.png"), image(std::string(2u << 20, 'x'))},
      {"html.com", src("/img/page.png"), image("<html></html>", "text/html")},
      {"other-type.com", src("/img/ab.png"), image(PNG_BYTES, "a/b")},
  };
  for (const auto& c : cases) {
    // A second usable entry is never tried once the chosen image fails.
    serve_brand(c.domain, {entry("icon", c.src), entry("logo", src("/img/real.png"))});
    // Cutting off the base URL leaves the path to register. The plain-http case is left out, as
    // its image is already served by the other server.
    if (c.src.starts_with("https:")) server_.on("GET", c.src.substr(server_.base_url().size()), c.response);
    server_.clear_records();
    // (Only "found" is compared: a wrong answer would print megabytes.)
    EXPECT_FALSE(logo(c.domain).value("found", true)) << c.domain;
    std::vector<std::string> expected = {"/v2/brands/" + std::string(c.domain)};
    if (c.src.starts_with("https:")) expected.push_back(c.src.substr(server_.base_url().size()));
    EXPECT_EQ(paths(), expected) << c.domain;
  }
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "failed.com 1 image/png NULL", "html.com 1 image/png NULL",
                        "huge.com 1 image/png NULL", "other-type.com 1 image/png NULL",
                        "plain-http.com 1 image/png NULL", "redirect.com 1 image/png NULL"}));
  EXPECT_EQ(plain.request_count(), 0u);
}

}  // namespace
}  // namespace kiru::logos
