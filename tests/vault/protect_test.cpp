/*
 * Checks how text is sealed into blobs and opened again, and how the key file behind that is made
 * and guarded. The tests run in a scratch HOME, where the first protect call creates the key file
 * that later calls depend on. A test usually seals something, then alters the blob, the identity,
 * the environment or the key file, and compares the exact error text of the next call. Sealing
 * must therefore come before the change, or there would be no blob or key to disagree with.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <thread>

#include "common/crypto.h"
#include "temp_home.h"

namespace kiru::platform {
namespace {

using test::mode_of;

class Protect : public testenv::VaultHome {};

TEST_F(Protect, RoundTripsAnyBytes) {
  // The explicit length 10 keeps the bytes after the embedded NUL; built from the bare literal,
  // the string would stop at "nul".
  const std::vector<std::string> inputs = {
      "", "a", "secret token", std::string("nul\0inside", 10), crypto::random_bytes(1 << 20)};
  for (const auto& input : inputs) {
    auto blob = dpapi_protect(input);
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_EQ(blob->substr(0, 4), "KDP1");
    // Prefix, nonce, text and tag: the ciphertext is as long as the input, so "" gives 32 bytes
    // and "a" gives 33.
    EXPECT_EQ(blob->size(), 4 + 12 + input.size() + 16);
    // A short text may turn up in the random nonce by chance; a longer one may not.
    if (input.size() >= 8) {
      EXPECT_EQ(blob->find(input), std::string::npos);
    }
    auto back = dpapi_unprotect(*blob);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, input);
  }
}

TEST_F(Protect, EachBlobHasItsOwnNonce) {
  auto a = dpapi_protect("same");
  auto b = dpapi_protect("same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(Protect, KeepsItsKeyClosedOutsideTheDataDirectory) {
  ASSERT_TRUE(dpapi_protect("x"));
  auto dir = home() / ".local" / "share" / "kiru";
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "protect.key"), 0600u);
  EXPECT_EQ(std::filesystem::file_size(dir / "protect.key"), 32u);
  // Creating the key must not create the data directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(Protect, UsesXdgDataHomeWhenAbsolute) {
  test::EnvVar xdg("XDG_DATA_HOME", (root() / "xdg").string());
  ASSERT_TRUE(dpapi_protect("x"));
  EXPECT_TRUE(std::filesystem::exists(root() / "xdg" / "kiru" / "protect.key"));
  EXPECT_FALSE(std::filesystem::exists(home() / ".local"));
}

TEST_F(Protect, RefusesWhatIsNotABlobWithASystemStyleText) {
  auto good = dpapi_protect("hello");
  ASSERT_TRUE(good);
  std::string flipped = *good;
  // The text starts at 4 + 12 = 16, so byte 20 is the last ciphertext byte of "hello". Prefix and
  // length stay valid and just the tag check can notice.
  flipped[20] ^= 0x01;
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  };
  // The 20-byte cut is below the 32-byte minimum and counts as malformed (22); the flipped blob
  // has a valid shape and fails authentication (74).
  const std::vector<Case> cases = {
      {"plain text", "this is plain text, not a protected blob", "Invalid argument (os error 22)"},
      {"empty", "", "Invalid argument (os error 22)"},
      {"truncated", good->substr(0, 20), "Invalid argument (os error 22)"},
      {"damaged", flipped, "Bad message (os error 74)"},
  };
  for (const auto& c : cases) {
    auto r = dpapi_unprotect(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(r.error().find("returned null output"), std::string::npos) << c.name;
  }
}

TEST_F(Protect, BlobOfAnotherUserOrMachineDoesNotOpen) {
  auto blob = dpapi_protect("bound");
  ASSERT_TRUE(blob);

  // One thing changes per step: here the user id, next the machine with the user id restored, then
  // HOME with both restored. A failure thus has a single cause.
  testing::set_identity(::getuid() + 1, std::nullopt);
  EXPECT_EQ(dpapi_unprotect(*blob).error(), "Bad message (os error 74)");

  testing::set_identity(std::nullopt, "another-machine");
  EXPECT_EQ(dpapi_unprotect(*blob).error(), "Bad message (os error 74)");

  testing::set_identity(std::nullopt, std::nullopt);
  test::EnvVar other_home("HOME", (root() / "other").string());
  EXPECT_EQ(dpapi_unprotect(*blob).error(), "Bad message (os error 74)");
}

TEST_F(Protect, DamagedKeyFileIsReportedAndKept) {
  ASSERT_TRUE(dpapi_protect("x"));
  auto key = home() / ".local" / "share" / "kiru" / "protect.key";
  test::write_bytes(key, "short");
  auto r = dpapi_protect("y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Bad message (os error 74)");
  // A fresh key written here would let protect succeed and hide that blobs sealed under the old
  // key no longer open.
  EXPECT_EQ(test::read_bytes(key), "short");
}

TEST_F(Protect, ConcurrentFirstUseAgreesOnOneKey) {
  std::vector<std::string> blobs(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < blobs.size(); ++i) {
    // Each thread writes its own element and the vector is never resized, so no lock is needed. A
    // failed protect leaves an empty blob, which the check after the joins reports.
    threads.emplace_back([&, i] { blobs[i] = dpapi_protect("t" + std::to_string(i)).value_or(""); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < blobs.size(); ++i) {
    auto back = dpapi_unprotect(blobs[i]);
    ASSERT_TRUE(back) << i << ": " << back.error();
    EXPECT_EQ(*back, "t" + std::to_string(i));
  }
}

TEST_F(Protect, RefusesInputBeyondTheThirtyTwoBitLimit) {
  // Reserved, never touched: the length check comes before any byte is read.
  const size_t len = 4294967296ULL;
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB";
  std::string_view huge(static_cast<const char*>(p), len);
  EXPECT_EQ(dpapi_protect(huge).error(), "input too large for DPAPI (>4294967295 bytes)");
  EXPECT_EQ(dpapi_unprotect(huge).error(), "input too large for DPAPI (>4294967295 bytes)");
  ::munmap(p, len);
}

}  // namespace
}  // namespace kiru::platform
