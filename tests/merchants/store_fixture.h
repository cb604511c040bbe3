// A merchant store of its own per test, over a temporary HOME's data directory and
// a small seed, with helpers to read and write the protected file.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/time.h"
#include "merchants/merchant_store.h"
#include "platform/protect.h"
#include "support/files.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::merchants::testing {

namespace fs = std::filesystem;

// One row per lookup route: NETFLIX carries the alias and the prefix pattern, STARBUCKS the
// abbreviation, and SPOTIFY only its name. STARBUCKS also has no "mt".
inline constexpr std::string_view SEED = R"([
  {"n":["NETFLIX"],"dn":"Netflix","dc":"Entertainment","mt":"subscription","al":["NETFLIX INC"],"pp":["NETFLIX"]},
  {"n":["SPOTIFY"],"dn":"Spotify","dc":"Entertainment","mt":"subscription"},
  {"n":["STARBUCKS"],"dn":"Starbucks","dc":"Food & Dining","ab":["SBUX"]}])";

// 2026-01-02T03:04:05 UTC (tests run with TZ=UTC).
inline time::SysTime fixed_instant() { return time::from_unix_seconds(1767323045); }

// Writes beyond `bytes` fail with EFBIG while alive (also for root).
class FileSizeLimit {
 public:
  // Lowers only the soft limit. The hard limit stays as it was, so an unprivileged process can
  // raise the soft one again in the destructor.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process on a write past the limit; ignored, it lets the write
    // return EFBIG.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit goes back first, so the low limit is never in force together with the old signal
  // handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

class MerchantStoreTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    // Must run first: the data directory created next lies under the temporary HOME.
    ScratchHomeTest::SetUp();
    fs::create_directories(data_dir());
  }
  test::FixedClock clock_{fixed_instant()};

  std::unique_ptr<MerchantStore> open(std::string seed = std::string(SEED),
                                      std::function<void()> after_match = {}) {
    // The lambda holds its own copy of the text, so it can be called repeatedly and after open()
    // has returned.
    return open_with([seed] { return Result<std::string>(seed); }, std::move(after_match));
  }
  std::unique_ptr<MerchantStore> open_with(std::function<Result<std::string>()> seed,
                                           std::function<void()> after_match = {}) {
    // The path is taken now and captured by value, so this store's callback keeps returning the
    // same directory.
    return std::make_unique<MerchantStore>(MerchantStoreOptions{
        .data_dir = [dir = data_dir()] { return dir; },
        .seed = std::move(seed),
        .after_lookup_match = std::move(after_match),
    });
  }

  fs::path vault() const { return data_dir() / "merchant_seed.vault"; }
  fs::path version_file() const { return data_dir() / "seed_version"; }

  void write_protected(std::string_view plain) const {
    // A failed ASSERT leaves only this helper; the calling test carries on with the file
    // unwritten.
    auto blob = platform::dpapi_protect(plain);
    ASSERT_TRUE(blob.has_value()) << blob.error();
    test::write_bytes(vault(), *blob);
  }
  // The file's JSON text; empty when it cannot be unprotected.
  std::string stored_text() const {
    auto plain = platform::dpapi_unprotect(test::read_bytes(vault()));
    return plain ? *plain : std::string();
  }
  // Text that cannot be unprotected or parsed yields a default Value, not a test failure.
  json::Value stored() const { return json::parse(stored_text()).value_or(json::Value()); }

  static std::vector<json::Value> entries_of(MerchantStore& store) {
    // The lambda returns by value, so the entries are copied while read() is still running.
    return store.read([](const MerchantStoreData& d) { return d.entries; });
  }
};

}  // namespace kiru::merchants::testing
