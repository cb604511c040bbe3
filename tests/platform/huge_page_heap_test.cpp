#include "platform/huge_page_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/heap_tunables.h"
#include "support/env.h"

namespace kiru::platform {
namespace {

// The cases that return without a restart: the restarted process takes its own
// setting back out of the environment (programs it starts must not inherit it),
// and a heap setting of the caller's own is left alone.
TEST(HugePageHeap, RestartedProcessLeavesTheEnvironmentAsItWas) {
  const std::string ours(heap_tunables::HUGE_PAGES);
  struct Case {
    std::string before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {ours, std::nullopt},
      {"glibc.mem.tagging=0:" + ours, "glibc.mem.tagging=0"},
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
      {"glibc.malloc.top_pad=4096", "glibc.malloc.top_pad=4096"},
      {"glibc.malloc.mxfast=64", "glibc.malloc.mxfast=64"},
  };
  char arg0[] = "kiru";
  char* argv[] = {arg0, nullptr};
  for (const Case& c : cases) {
    // A small run's start treats a given setting the same way.
    for (bool large : {true, false}) {
      test::EnvVar tunables("GLIBC_TUNABLES", c.before);
      if (large) {
        restart_with_huge_page_heap(argv);
      } else {
        start_with_top_pad_heap();
      }
      const char* now = std::getenv("GLIBC_TUNABLES");
      EXPECT_EQ(now != nullptr ? std::optional<std::string>(now) : std::nullopt, c.after)
          << c.before << (large ? " (large run)" : " (small run)");
    }
  }
}

// A small run does not start again: without a setting it sets the top pad with
// mallopt, and the environment its programs inherit stays as it was.
TEST(HugePageHeap, SmallRunKeepsTheEnvironment) {
  for (const std::optional<std::string>& before :
       {std::optional<std::string>(), std::optional<std::string>("glibc.mem.tagging=0")}) {
    test::EnvVar tunables("GLIBC_TUNABLES", before);
    start_with_top_pad_heap();
    const char* now = std::getenv("GLIBC_TUNABLES");
    EXPECT_EQ(now != nullptr ? std::optional<std::string>(now) : std::nullopt, before);
  }
}

}  // namespace
}  // namespace kiru::platform
