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
  };
  char arg0[] = "kiru";
  char* argv[] = {arg0, nullptr};
  for (const Case& c : cases) {
    test::EnvVar tunables("GLIBC_TUNABLES", c.before);
    restart_with_huge_page_heap(argv);
    const char* now = std::getenv("GLIBC_TUNABLES");
    EXPECT_EQ(now != nullptr ? std::optional<std::string>(now) : std::nullopt, c.after) << c.before;
  }
}

}  // namespace
}  // namespace kiru::platform
