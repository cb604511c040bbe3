#include "store/kept_bytes.h"
#include "store/kept_reads.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/compact_string.h"
#include "common/json.h"

namespace kiru::store {
namespace {

struct Owner {
  std::string name;
  std::vector<double> amounts;
  int count = 0;
};
auto kept_members(const Owner& o) { return std::tie(o.name, o.amounts); }

const std::string LONG_TEXT(200, 'x');

// What a value holds on the heap is charged; what sits inline is not.
TEST(KeptBytes, HeapHeldTextAndContainersAreCharged) {
  EXPECT_EQ(heap_bytes(std::string("short")), 0u);
  EXPECT_GE(heap_bytes(LONG_TEXT), 201u);
  EXPECT_EQ(heap_bytes(CompactString("short")), 0u);
  EXPECT_GE(heap_bytes(CompactString(LONG_TEXT)), 200u);
  EXPECT_EQ(heap_bytes(42), 0u);

  std::vector<int> ints;
  ints.reserve(1000);
  EXPECT_GE(heap_bytes(ints), 4000u);  // capacity, not size
  const std::vector<std::string> texts(10, LONG_TEXT);
  EXPECT_GE(heap_bytes(texts), 10 * sizeof(std::string) + 10 * 201);

  std::unordered_map<CompactString, int, std::hash<std::string_view>, std::equal_to<>> map;
  const size_t empty = heap_bytes(map);
  map.emplace(CompactString(LONG_TEXT), 1);
  EXPECT_GE(heap_bytes(map), empty + 200);
}

TEST(KeptBytes, StructsSharedValuesAndJsonAreWalked) {
  const Owner owner{LONG_TEXT, std::vector<double>(100, 1.0), 3};
  EXPECT_GE(heap_bytes(owner), 201u + 800u);
  EXPECT_EQ(kept_bytes(owner), sizeof(Owner) + heap_bytes(owner));

  const auto shared = std::make_shared<const Owner>(owner);
  EXPECT_GE(heap_bytes(shared), sizeof(Owner) + heap_bytes(owner));
  EXPECT_EQ(heap_bytes(std::shared_ptr<const Owner>()), 0u);

  // A document is charged by what it holds: more members, more bytes; a long
  // text more than a number.
  json::Value small = {{"a", 1}};
  json::Value large = json::Value::object();
  for (int i = 0; i < 100; ++i) large["member " + std::to_string(i)] = LONG_TEXT;
  EXPECT_GT(heap_bytes(large), 100 * 200u);
  EXPECT_GT(heap_bytes(large), 50 * heap_bytes(small));
  EXPECT_GT(heap_bytes(json::Value(LONG_TEXT)), heap_bytes(json::Value(1.5)));
  const json::Value list = json::Value::array({LONG_TEXT, LONG_TEXT});
  EXPECT_GE(heap_bytes(list), 2 * 200u);
}

// The budget follows the machine's memory, with a floor, under the setting.
TEST(KeptReadsBudget, AShareOfMemoryWithAFloorUnderTheSetting) {
  constexpr size_t MIB = size_t{1} << 20;
  constexpr size_t GIB = size_t{1} << 30;
  const struct {
    size_t physical;
    std::optional<std::string_view> setting;
    size_t expected;
  } cases[] = {
      {0, std::nullopt, KEPT_READS_FLOOR_BYTES},       // memory not known
      {1 * GIB, std::nullopt, KEPT_READS_FLOOR_BYTES},  // a sixteenth is below the floor
      {32 * GIB, std::nullopt, 2 * GIB},
      {32 * GIB, "512", 512 * MIB},
      {32 * GIB, "65536", 2 * GIB},  // a cap above the share leaves the share
      {1 * GIB, "64", 64 * MIB},     // the cap holds below the floor too
      {32 * GIB, "0", 0},            // nothing kept
      {32 * GIB, "lots", 2 * GIB},   // an unreadable setting caps nothing
      {32 * GIB, "-5", 2 * GIB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_reads_byte_limit(c.physical, c.setting), c.expected)
        << c.physical << " " << c.setting.value_or("(none)");
  }
}

}  // namespace
}  // namespace kiru::store
