// The pairing payload from the vault, and its encryption as the phone opens it.
#include <gtest/gtest.h>

#include <functional>

#include "common/log.h"
#include "mobile/pairing_fixture.h"
#include "support/process_state.h"
#include "support/scratch_home.h"

namespace kiru::mobile {
namespace {

using testing::PairingVault;
using testing::Phone;

class PairingPayloadTest : public test::ScratchHomeTest {};

TEST_F(PairingPayloadTest, EachMissingOrDamagedPieceHasItsOwnText) {
  auto cert_ok = [] { PairingVault::cert("CERT"); };
  struct Case {
    std::function<void()> plant;
    std::string error;
  };
  const Case cases[] = {
      {[] {}, "Teller certificate not configured"},
      {[] { PairingVault::set(bank::KEY_CERT_PEM, "%%%"); }, "Invalid cert base64"},
      {[] { PairingVault::cert("\xff"); }, "Invalid cert PEM UTF-8"},
      {cert_ok, "Teller key not configured"},
      {[&] { cert_ok(), PairingVault::set(bank::KEY_KEY_PEM, "%%%"); }, "Invalid key base64"},
      {[&] { cert_ok(), PairingVault::set(bank::KEY_KEY_PEM, base64::encode("plain")); },
       "DPAPI unprotect key failed"},
      {[&] { cert_ok(), PairingVault::key("\xc3("); }, "Invalid key PEM UTF-8"},
      {[&] {
         cert_ok(), PairingVault::key("KEY");
         PairingVault::set(bank::KEY_ENROLLMENTS, "{}");
       },
       "Invalid enrollments JSON: expected an array, found object"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(data_dir());
    test::reset_process_state();
    c.plant();
    auto payload = build_payload();
    ASSERT_FALSE(payload) << c.error;
    EXPECT_EQ(payload.error(), c.error);
    // The payload comes first: a bad phone key is not what is reported.
    auto encrypted = build_encrypted_pairing_payload("");
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error(), c.error);
  }
}

TEST_F(PairingPayloadTest, NoEnrollmentsAndOnlyTheImportersAppIdKey) {
  PairingVault::cert("CERT\n");
  PairingVault::key("KEY\n");
  PairingVault::set("teller.app_id", "app_1");
  log::Capture capture;
  auto payload = build_payload();
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload_json(*payload),
            R"({"cert_pem":"CERT\n","key_pem":"KEY\n","app_id":"","enrollments":[]})");
  EXPECT_TRUE(capture.contains("[Pairing] build_payload loaded 0 enrollments from vault"));
  for (const auto& line : capture.lines()) {
    if (line.message.starts_with("[Pairing]")) {
      EXPECT_EQ(line.target, "kiru::mobile::pairing_payload");
    }
  }
}

TEST_F(PairingPayloadTest, EnrollmentsInStoredOrderWithEveryAccountKey) {
  PairingVault::cert("C");
  PairingVault::key("K");
  PairingVault::set(KEY_APPLICATION_ID, "app_9");
  PairingVault::enrollments(
      {PairingVault::enrollment("e1", "Bank A", "tok1",
                                {{{"id", "a1"},
                                  {"name", "Checking"},
                                  {"last_four", "1234"},
                                  {"type", "depository"},
                                  {"subtype", "checking"},
                                  {"institution", "Bank A"}},
                                 {{"id", "a2"}, {"type", 7}}}),
       PairingVault::enrollment("e2", "Bank B", "tok2")});
  log::Capture capture;
  auto payload = build_payload();
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload_json(*payload),
            R"({"cert_pem":"C","key_pem":"K","app_id":"app_9","enrollments":[)"
            R"({"enrollment_id":"e1","access_token":"tok1","institution_name":"Bank A","accounts":[)"
            R"({"id":"a1","name":"Checking","last_four":"1234","account_type":"depository",)"
            R"("subtype":"checking","institution":"Bank A"},)"
            R"({"id":"a2","name":"","last_four":"","account_type":"","subtype":"","institution":""}]},)"
            R"({"enrollment_id":"e2","access_token":"tok2","institution_name":"Bank B","accounts":[]}]})");
  EXPECT_TRUE(capture.contains("[Pairing] including enrollment e1 (Bank A) with 2 accounts"));
  EXPECT_FALSE(capture.contains("tok1"));
}

TEST_F(PairingPayloadTest, UndecryptableTokensAreAllNamedAndNothingIsReturned) {
  PairingVault::cert("C");
  PairingVault::key("K");
  PairingVault::enrollments({PairingVault::enrollment("e1", "Bank A", ""),
                             PairingVault::enrollment("e2", "Bank B", "tok2"),
                             PairingVault::enrollment("e3", "Bank C", "")});
  log::Capture capture;
  auto payload = build_payload();
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error(),
            "Failed to decrypt access tokens for 2 enrollment(s): Bank A (e1), Bank C (e3). "
            "Reconnect these institutions on desktop, then retry pairing.");
  EXPECT_TRUE(capture.contains("[Pairing] including enrollment e2 (Bank B) with 0 accounts"));
  EXPECT_EQ(capture.count("[Pairing] FAILED to decrypt token for enrollment e"), 2u);
}

PairingPayload sample_payload() {
  PairingPayload p;
  p.cert_pem = "-----BEGIN CERTIFICATE-----\n";
  p.key_pem = "-----BEGIN PRIVATE KEY-----\n";
  p.app_id = "app_1";
  p.enrollments.push_back({"e1", "token-1", "Bank", {{"a1", "Checking", "1234", "depository",
                                                       "checking", "Bank"}}});
  return p;
}

TEST(PairingEncryption, EveryPhoneKeyFormOpensToThePayload) {
  Phone phone;
  PairingPayload payload = sample_payload();
  const std::string expected = payload_json(payload);
  for (const std::string& key : {phone.uncompressed(), phone.compressed(), phone.compact()}) {
    std::string text = base64::encode(key);
    auto e = encrypt_pairing_payload(text, payload);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->desktop_pubkey.size(), 88u);
    EXPECT_EQ(e->desktop_pubkey.front(), 'B');
    EXPECT_TRUE(e->desktop_pubkey.ends_with('=') && !e->desktop_pubkey.ends_with("=="));
    EXPECT_EQ(base64::decode(e->encrypted_blob)->size(), expected.size() + 28);
    std::string opened = phone.open(*e);
    EXPECT_EQ(opened, expected) << text.size();
    auto keys = json::parse_ordered(opened);
    ASSERT_TRUE(keys);
    std::vector<std::string> order;
    for (const auto& [k, v] : keys->items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"cert_pem", "key_pem", "app_id", "enrollments"}));
    EXPECT_EQ((*keys)["enrollments"][0]["accounts"][0].size(), 6u);
  }
  EXPECT_EQ(base64::encode(phone.compressed()).size(), 44u);
  auto a = encrypt_pairing_payload(base64::encode(phone.uncompressed()), payload);
  auto b = encrypt_pairing_payload(base64::encode(phone.uncompressed()), payload);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->desktop_pubkey, b->desktop_pubkey);
  EXPECT_NE(a->encrypted_blob.substr(0, 16), b->encrypted_blob.substr(0, 16));
}

TEST(PairingEncryption, BadPhoneKeysAreRefused) {
  Phone phone;
  std::string point = phone.uncompressed();
  std::string text = base64::encode(point);
  ASSERT_EQ(text.size(), 88u);
  auto with = [&](size_t at, std::string_view piece) {
    std::string s = text;
    s.insert(at, piece);
    return s;
  };
  auto replaced = [&](char from, char to) {
    std::string s = text;
    for (char& c : s) {
      if (c == from) c = to;
    }
    return s;
  };
  std::string hybrid = point;
  hybrid[0] = (static_cast<unsigned char>(point[64]) & 1) ? '\x07' : '\x06';
  std::string off_curve = point;
  off_curve[64] = static_cast<char>(off_curve[64] ^ 1);
  std::string big_x = "\x05" + std::string(32, '\xff');

  const std::string base64_error = "Invalid mobile public key base64";
  const std::string point_error = "Invalid mobile public key: crypto error";
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {text.substr(0, 87), base64_error},
      {with(40, "\n"), base64_error},
      {with(40, " "), base64_error},
      {text + "\n", base64_error},
      {replaced('+', '-'), base64_error},
      {replaced('/', '_'), base64_error},
      {base64::encode(std::string(1, '\0')), point_error},
      {base64::encode(hybrid), point_error},
      {base64::encode(point.substr(1)), point_error},
      {base64::encode(off_curve), point_error},
      {base64::encode(big_x), point_error},
      {base64::encode("\x04"), point_error},
      {"", point_error},
  };
  PairingPayload payload = sample_payload();
  for (const Case& c : cases) {
    if (c.error == base64_error && c.key == text) continue;  // no '+' or '/' in this key
    auto e = encrypt_pairing_payload(c.key, payload);
    ASSERT_FALSE(e) << c.key;
    EXPECT_EQ(e.error(), c.error) << c.key;
  }
}

}  // namespace
}  // namespace kiru::mobile
