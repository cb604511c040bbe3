/*
 * Holds append_number to the exact text dump gives for the same double, over zeros of both signs,
 * the ends of the double range, infinities and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.h"
#include "common/json_number_text.h"

namespace kiru::json {
namespace {

TEST(JsonNumberText, AppendedNumberIsWhatDumpWrites) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double cases[] = {0.0,      -0.0,   1.0,      90.0,     -2.5,     0.1,          1.0 / 3.0,
                          1e15,     1e16,   1e21,     1e-4,     1e-5,     123456.789,   -1e-7,
                          1e300,    5e-324, 2.2250738585072014e-308,   9007199254740993.0,
                          std::numeric_limits<double>::max(), 1234567890123456789.0, inf, -inf,
                          std::nan("")};
  for (double v : cases) {
    // The leading "x" shows that the number goes after what the string already holds.
    std::string out = "x";
    append_number(out, v);
    EXPECT_EQ(out, "x" + dump(Value(v))) << v;
  }
}

}  // namespace
}  // namespace kiru::json
