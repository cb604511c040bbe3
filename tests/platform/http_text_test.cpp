// Reason phrases, URL encodings, header checks, charsets and identity parsing.
#include <gtest/gtest.h>

#include "fakes/test_certs.h"
#include "platform/http.h"
#include "platform/http_identity.h"

namespace kiru::platform::http {
namespace {

using fakes::TestPki;

TEST(HttpText, ReasonPhrases) {
  struct Case {
    int status;
    const char* text;
  };
  for (auto c : std::vector<Case>{{200, "200 OK"},
                                  {401, "401 Unauthorized"},
                                  {429, "429 Too Many Requests"},
                                  {500, "500 Internal Server Error"},
                                  {503, "503 Service Unavailable"},
                                  {418, "418 I'm a teapot"},
                                  {599, "599 <unknown status code>"},
                                  {299, "299 <unknown status code>"},
                                  {0, "0 <unknown status code>"}}) {
    EXPECT_EQ(status_text(c.status), c.text);
  }
  EXPECT_EQ(reason_phrase(404), "Not Found");
}

TEST(HttpText, FormUrlencode) {
  EXPECT_EQ(form_urlencode({{"count", "250"}, {"from_id", "a b&c=d+e/~*é"}}),
            "count=250&from_id=a+b%26c%3Dd%2Be%2F%7E*%C3%A9");
  EXPECT_EQ(form_urlencode({}), "");
  EXPECT_EQ(form_urlencode_component("-._"), "-._");
}

TEST(HttpText, PercentEncodingMakesOneSegment) {
  EXPECT_EQ(percent_encode_path_segment("acme.com"), "acme.com");
  EXPECT_EQ(percent_encode_path_segment("a/b?c#d e~_-."), "a%2Fb%3Fc%23d%20e~_-.");
  EXPECT_EQ(percent_encode_path_segment("é+&"), "%C3%A9%2B%26");
  EXPECT_EQ(percent_encode_path_segment(".."), "..");
  EXPECT_EQ(percent_encode("x y"), "x%20y");
}

TEST(HttpText, HeaderChecks) {
  EXPECT_TRUE(is_valid_header_value("Bearer abc\tdef é"));
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
  EXPECT_FALSE(is_valid_header_value("a\rb"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
  EXPECT_TRUE(is_valid_header_name("x-api-key"));
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_FALSE(is_valid_header_name("a b"));
  EXPECT_FALSE(is_valid_header_name("a:b"));
}

TEST(HttpText, Charsets) {
  EXPECT_EQ(content_type_charset("text/html; charset=UTF-8"), "utf-8");
  EXPECT_EQ(content_type_charset("text/plain;format=flowed; charset=\"ISO-8859-1\""), "iso-8859-1");
  EXPECT_EQ(content_type_charset("application/json"), "");
  EXPECT_EQ(decode_charset("caf\xe9 \x80", "iso-8859-1"), "caf\xc3\xa9 \xe2\x82\xac");  // windows-1252
  EXPECT_EQ(decode_charset("\x82\xa0", "shift_jis"), "\xe3\x81\x82");
  EXPECT_EQ(decode_charset("ok\xff", "no-such-charset"), "ok\xef\xbf\xbd");
  EXPECT_EQ(decode_charset("ok\xff", ""), "ok\xef\xbf\xbd");
}

TEST(ClientIdentityParse, CertificateAndKeyInEitherOrderWithBlanks) {
  const auto& c = TestPki::shared().client;
  auto a = ClientIdentity::from_pem("  \n" + c.cert_pem + "\n" + c.key_pem + "\n\n");
  ASSERT_TRUE(a.has_value()) << a.error();
  auto b = ClientIdentity::from_pem(c.key_pem + c.cert_pem);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_NE(a->subject().find("kiru-test-client"), std::string::npos);
  EXPECT_EQ(a->subject(), b->subject());
}

// The identity kept from the last separate texts serves only those very texts.
TEST(ClientIdentityParse, SeparateTextsReadAgainGiveTheirOwnIdentity) {
  const auto& pki = TestPki::shared();
  for (const auto* c : {&pki.client, &pki.client, &pki.other_client, &pki.client}) {
    auto id = ClientIdentity::from_pem(c->cert_pem, c->key_pem);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(id->subject(), ClientIdentity::from_pem(c->cert_pem + c->key_pem)->subject());
  }
  auto mismatched = ClientIdentity::from_pem(pki.client.cert_pem, pki.other_client.key_pem);
  ASSERT_TRUE(mismatched.has_value()) << mismatched.error();
  EXPECT_FALSE(mismatched->data().key_matches);
  EXPECT_EQ(ClientIdentity::from_pem(pki.client.cert_pem, "").error(), "no private key found in PEM text");
}

TEST(ClientIdentityParse, Failures) {
  const auto& c = TestPki::shared().client;
  EXPECT_EQ(ClientIdentity::from_pem("").error(), "no PEM data found");
  EXPECT_EQ(ClientIdentity::from_pem("garbage").error(), "no PEM data found");
  EXPECT_EQ(ClientIdentity::from_pem(c.cert_pem).error(), "no private key found in PEM text");
  EXPECT_EQ(ClientIdentity::from_pem(c.key_pem).error(), "no certificate found in PEM text");
  EXPECT_EQ(ClientIdentity::from_pem(c.cert_pem, c.key_pem + c.key_pem).error(),
            "more than one private key in PEM text");
  EXPECT_EQ(ClientIdentity::from_pem(c.cert_pem + "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n"
                                                  "-----END ENCRYPTED PRIVATE KEY-----\n")
                .error(),
            "encrypted private keys are not supported");
  auto bad_base64 = ClientIdentity::from_pem(c.cert_pem + "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n");
  ASSERT_FALSE(bad_base64.has_value());
  EXPECT_TRUE(bad_base64.error().starts_with("invalid PEM: ")) << bad_base64.error();
}

}  // namespace
}  // namespace kiru::platform::http
