#include "bank/zip_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bank/records.h"
#include "bank_fixture.h"
#include "cloud/cloud_state.h"
#include "common/base64.h"
#include "common/log.h"
#include "platform/protect.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {
namespace {

const std::string CERT = "-----BEGIN CERTIFICATE-----\nMIIBcert\n-----END CERTIFICATE-----\n";
const std::string KEY = "-----BEGIN PRIVATE KEY-----\nMIIBkey\n-----END PRIVATE KEY-----\n";
const std::string CERT_MISSING = "cert.pem not found in zip. Expected cert.pem or certificate.pem.";
const std::string KEY_MISSING = "key.pem not found in zip. Expected key.pem or private_key.pem.";

struct ZipEntry {
  std::string name;
  std::string content;
  bool encrypted = false;
  bool stored = false;  // no compression, so the content's bytes sit in the file as they are
};

// Writes an archive of `entries`, in order, to `path`.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  if (entries.empty()) {  // libzip writes no file for an empty archive: the bare end record
    std::ofstream(path, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    return;
  }
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr) << err;
  for (const ZipEntry& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(za);
    const auto i = static_cast<zip_uint64_t>(index);
    if (e.stored) {
      ASSERT_EQ(zip_set_file_compression(za, i, ZIP_CM_STORE, 0), 0);
    }
    if (e.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(za, i, ZIP_EM_TRAD_PKWARE, "secret"), 0) << zip_strerror(za);
    }
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ZipImport : public BankHome {
 protected:
  std::string archive(const std::vector<ZipEntry>& entries) {
    fs::path p = home() / fmt::format("teller-{}.zip", ++made_);
    write_zip(p, entries);
    return p.string();
  }
  static std::optional<std::string> stored(std::string_view key) {
    auto v = vault::vault_entry_get(key);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v ? *v : std::nullopt;
  }

  cloud::CloudState cloud_;
  int made_ = 0;
};

TEST_F(ZipImport, ReadsCandidatesByNameSuffix) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string cert = {};  // expected texts, or
    std::string key = {};
    std::string error = {};  // the expected error
    size_t warnings = 0;
  };
  const std::vector<Case> cases = {
      {"mixed-case folder names",
       {{"Teller/", ""}, {"Teller/Cert.PEM", CERT}, {"Teller/Private_Key.PEM", KEY}}, CERT, KEY},
      {"long names", {{"certificate.pem", CERT}, {"key.pem", KEY}}, CERT, KEY},
      {"suffix of the whole path",
       {{"my-cert.pem", CERT}, {"bank/monkey.pem", KEY}, {"notes.txt", "x"}}, CERT, KEY},
      {"cert.pem is never a key", {{"key.pem", KEY}, {"x/cert.pem", CERT}}, CERT, KEY},
      {"last candidate wins",
       {{"a/cert.pem", "A"}, {"key.pem", KEY}, {"b/certificate.pem", "B"}}, "B", KEY},
      {"parent path skipped", {{"../cert.pem", CERT}, {"key.pem", KEY}}, "", "", CERT_MISSING, 1},
      {"absolute path skipped", {{"/cert.pem", CERT}, {"key.pem", KEY}}, "", "", CERT_MISSING, 1},
      {"key only", {{"key.pem", KEY}}, "", "", CERT_MISSING},
      {"certificate only", {{"cert.pem", CERT}}, "", "", KEY_MISSING},
      {"empty archive", {}, "", "", CERT_MISSING},
      {"certificate not UTF-8", {{"cert.pem", "\xff\xfe"}, {"key.pem", KEY}}, "", "",
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    log::Capture logs;
    auto got = read_teller_zip_credentials(archive(c.entries));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(got->cert_pem, c.cert) << c.name;
      EXPECT_EQ(got->key_pem, c.key) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
    EXPECT_EQ(logs.count("[Teller] Skipping suspicious zip entry: "), c.warnings) << c.name;
    if (c.warnings > 0) {
      EXPECT_TRUE(logs.contains("[Teller] Skipping suspicious zip entry: " + c.entries[0].name))
          << c.name;
    }
  }
}

TEST_F(ZipImport, ReadsAtMostTheCapOfAnEntry) {
  const std::string big(70000, 'k');
  auto got = read_teller_zip_credentials(archive({{"cert.pem", CERT}, {"key.pem", big}}));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->key_pem, big.substr(0, 65536));
}

TEST_F(ZipImport, ArchiveFaultsCarryTheirPrefix) {
  auto missing = read_teller_zip_credentials((home() / "nowhere.zip").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Cannot open zip file: No such file or directory (os error 2)");

  for (std::string_view contents : {std::string_view("just some text\n"), std::string_view()}) {
    fs::path text_file = home() / "notes.zip";
    std::ofstream(text_file) << contents;
    auto not_zip = read_teller_zip_credentials(text_file.string());
    ASSERT_FALSE(not_zip.has_value());
    EXPECT_EQ(not_zip.error(), "Invalid zip file: Not a zip archive") << contents.size();
  }
}

TEST_F(ZipImport, OnlyARegularFileNamedWholeIsRead) {
  const std::string good = archive({{"cert.pem", CERT}, {"key.pem", KEY}});
  ASSERT_TRUE(read_teller_zip_credentials(good).has_value());
  const fs::path fifo = home() / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {fifo.string(), "Cannot open zip file: not a regular file"},  // would block forever
      {home().string(), "Cannot open zip file: not a regular file"},
      {good + std::string("\0.txt", 5), "Cannot open zip file: Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    auto r = read_teller_zip_credentials(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST_F(ZipImport, AnEntryThatCannotBeOpenedEndsTheImport) {
  if (!zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1)) {
    GTEST_SKIP() << "this libzip cannot write encrypted entries";
  }
  // The encrypted entry would be ignored by name, yet it fails the import.
  auto got = read_teller_zip_credentials(
      archive({{"cert.pem", CERT}, {"readme.txt", "hello", true}, {"key.pem", KEY}}));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Zip read error: ")) << got.error();
  EXPECT_GT(got.error().size(), std::string_view("Zip read error: ").size());
}

TEST_F(ZipImport, DamagedCandidateFailsItsChecksum) {
  const std::string body = "-----BEGIN CERTIFICATE-----\nDAMAGE-ME-HERE\n-----END CERTIFICATE-----\n";
  std::string path = archive({{"cert.pem", body, false, true}, {"key.pem", KEY}});
  std::string bytes = read_file(path);
  size_t at = bytes.find("DAMAGE-ME-HERE");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'd';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  auto got = read_teller_zip_credentials(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "CRC error");
}

TEST_F(ZipImport, SaveStoresTrimmedIdCertificateAndProtectedKey) {
  log::Capture logs;
  auto done = save_teller_credentials(
      archive({{"Teller/Cert.PEM", CERT}, {"Teller/Private_Key.PEM", KEY}}),
      " \u00a0app_0123456789\t\n", cloud_);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, json::Value({{"status", "ok"}}));

  EXPECT_EQ(stored(KEY_APP_ID), "app_0123456789");
  EXPECT_EQ(stored(KEY_CERT_PEM), base64::encode(CERT));
  auto key_b64 = stored(KEY_KEY_PEM);
  ASSERT_TRUE(key_b64.has_value());
  auto blob = base64::decode(*key_b64);
  ASSERT_TRUE(blob.has_value()) << blob.error();
  EXPECT_EQ(blob->find("MIIBkey"), std::string::npos) << "the key is stored in clear";
  auto key = platform::dpapi_unprotect(*blob);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(*key, KEY);

  EXPECT_TRUE(logs.contains("[Teller] Credentials saved for app_id: app_0123"));
  EXPECT_FALSE(logs.contains("app_01234"));
  // What the bank client reads back is exactly what was imported.
  auto creds = load_teller_credentials();
  ASSERT_TRUE(creds.has_value()) << creds.error();
  EXPECT_EQ(creds->cert_pem, CERT);
  EXPECT_EQ(creds->key_pem, KEY);
}

TEST_F(ZipImport, SecondImportReplacesCredentialsAndKeepsEnrollments) {
  ASSERT_TRUE(save_teller_credentials(archive({{"cert.pem", "old cert"}, {"key.pem", "old key"}}),
                                      "app_old", cloud_));
  const std::string enrollments = R"([{"enrollment_id":"enr_1","accounts":[]}])";
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, enrollments));
  ASSERT_TRUE(vault::vault_entry_set("teller.environment", "sandbox"));

  ASSERT_TRUE(save_teller_credentials(archive({{"cert.pem", CERT}, {"key.pem", KEY}}), "app_new",
                                      cloud_));
  EXPECT_EQ(stored(KEY_APP_ID), "app_new");
  EXPECT_EQ(stored(KEY_CERT_PEM), base64::encode(CERT));
  EXPECT_EQ(platform::dpapi_unprotect(*base64::decode(*stored(KEY_KEY_PEM))), KEY);
  EXPECT_EQ(stored(KEY_ENROLLMENTS), enrollments);
  EXPECT_EQ(stored("teller.environment"), "sandbox");
}

TEST_F(ZipImport, FailedSaveLeavesTheVaultAsItWas) {
  ASSERT_TRUE(vault::vault_entry_set(KEY_APP_ID, "app_before"));
  struct Case {
    const char* name;
    std::string zip_path;
    std::string app_id;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"blank id, no archive looked at", (home() / "nowhere.zip").string(), " \t ",
       "Application ID is required"},
      {"missing archive", (home() / "nowhere.zip").string(), "app_x", "Cannot open zip file: "},
      {"certificate not UTF-8", archive({{"cert.pem", "\xc3("}, {"key.pem", KEY}}), "app_x",
       "stream did not contain valid UTF-8"},
      {"no key", archive({{"cert.pem", CERT}}), "app_x", KEY_MISSING},
  };
  for (const Case& c : cases) {
    auto got = save_teller_credentials(c.zip_path, c.app_id, cloud_);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.name << ": " << got.error();
    EXPECT_EQ(stored(KEY_APP_ID), "app_before") << c.name;
    EXPECT_EQ(stored(KEY_CERT_PEM), std::nullopt) << c.name;
    EXPECT_EQ(stored(KEY_KEY_PEM), std::nullopt) << c.name;
  }
}

// A vault whose writes to one key fail, recording what is left.
struct FlakyVault {
  std::map<std::string, std::string, std::less<>> entries;
  std::string failing_key;
  bool removals_fail = false;

  CredentialVault ops() {
    return CredentialVault{
        [this](std::string_view key, std::string_view value) -> Status {
          if (key == failing_key) return fail("vault write failed: disk full");
          entries[std::string(key)] = std::string(value);
          return ok();
        },
        [this](std::string_view key) -> Result<bool> {
          if (removals_fail) return fail("vault write failed: disk full");
          return entries.erase(std::string(key)) > 0;
        }};
  }
};

TEST_F(ZipImport, FailedWriteTakesBackTheEarlierWrites) {
  struct Case {
    std::string failing_key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"teller.app_id", "Failed to save app_id: vault write failed: disk full"},
      {"teller.cert_pem", "Failed to save cert: vault write failed: disk full"},
      {"teller.key_pem", "Failed to save key: vault write failed: disk full"},
  };
  for (const Case& c : cases) {
    for (bool removals_fail : {false, true}) {
      FlakyVault v;
      v.entries = {{"teller.enrollments", "[]"}};
      v.failing_key = c.failing_key;
      v.removals_fail = removals_fail;
      auto got = store_teller_credentials(v.ops(), "app", "cert", "key");
      ASSERT_FALSE(got.has_value()) << c.failing_key;
      EXPECT_EQ(got.error(), c.error);
      if (!removals_fail) {
        EXPECT_EQ(v.entries, (std::map<std::string, std::string, std::less<>>{
                                 {"teller.enrollments", "[]"}}))
            << c.failing_key;
      }
    }
  }
  FlakyVault all_good;
  ASSERT_TRUE(store_teller_credentials(all_good.ops(), "app", "cert", "key"));
  EXPECT_EQ(all_good.entries.size(), 3u);
}

TEST_F(ZipImport, PoisonedVaultFailsTheFirstWrite) {
  EXPECT_THROW(vault::testing::run_locked([] { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto got = save_teller_credentials(archive({{"cert.pem", CERT}, {"key.pem", KEY}}), "app_1",
                                     cloud_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Failed to save app_id: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace kiru::bank::testing
