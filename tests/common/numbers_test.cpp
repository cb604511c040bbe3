/*
 * Fixes the rules for turning text into numbers, numbers into text, and doubles into rounded or
 * integer values. parse_f64 and format_shortest are tested as a pair, since the shortest text must
 * read back to the very same double. The two ways of rounding differ on purpose in these tables:
 * format_fixed works on the exact binary value and sends ties to even, while round_cents rounds
 * the product with 100 and sends halves away from zero. Bad or out-of-range text is refused by the
 * integer parsers, whereas the casts clamp.
 */
#include "common/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace kiru::numbers {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// head, then `zeros` zero digits, then tail.
std::string padded(std::string_view head, size_t zeros, std::string_view tail = "") {
  std::string s(head);
  s.append(zeros, '0');
  s.append(tail);
  return s;
}

TEST(ParseF64, AcceptsTheGrammar) {
  struct Case {
    const char* text;
    double want;
  };
  // The digits and the exponent count together: 17976931348623157e292 has a large whole number in
  // front, yet it is the largest double, 1.7976931348623157e308. 5e-324 is the smallest one above
  // zero.
  const Case cases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"+42", 42.0},
      {"-42", -42.0},
      {"12.5", 12.5},
      {"-12.50", -12.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.5", -0.5},
      {"+5.", 5.0},
      {"1e5", 1e5},
      {"1E5", 1e5},
      {"2.5E-3", 2.5e-3},
      {"2.5e+3", 2500.0},
      {".5e1", 5.0},
      {"5.e1", 50.0},
      {"007", 7.0},
      {"0.1", 0.1},
      {"1234.56", 1234.56},
      {"17976931348623157e292", 1.7976931348623157e308},
      {"5e-324", 5e-324},
      {"0.000000000000000000000000000001", 1e-30},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    const auto got = parse_f64(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    // Exact equality is meant: the result has to be the nearest double, not just a close one.
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseF64, InfinityAndNanInAnyCase) {
  const char* infinities[] = {"inf", "INF", "Inf", "+inf", "infinity", "Infinity", "INFINITY",
                              "+InFiNiTy"};
  for (const char* t : infinities) {
    const auto got = parse_f64(t);
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_EQ(*got, INF) << t;
  }
  for (const char* t : {"-inf", "-INFINITY", "-Inf"}) {
    const auto got = parse_f64(t);
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_EQ(*got, -INF) << t;
  }
  for (const char* t : {"nan", "NaN", "NAN", "+nan", "-nan", "nAn"}) {
    const auto got = parse_f64(t);
    ASSERT_TRUE(got.has_value()) << t;
    // NaN differs from itself, so it cannot be checked by equality.
    EXPECT_TRUE(std::isnan(*got)) << t;
  }
}

TEST(ParseF64, SignedZeroKeepsItsSign) {
  const auto neg = parse_f64("-0");
  ASSERT_TRUE(neg.has_value());
  EXPECT_EQ(*neg, 0.0);
  // -0.0 == 0.0 holds, so the check before this one cannot see the sign.
  EXPECT_TRUE(std::signbit(*neg));
  const auto negfrac = parse_f64("-0.0e10");
  ASSERT_TRUE(negfrac.has_value());
  EXPECT_TRUE(std::signbit(*negfrac));
}

TEST(ParseF64, OutOfRangeGivesInfinityOrZero) {
  struct Case {
    const char* text;
    double want;
    bool negative;
  };
  // Out of range is still a valid number here, even when the exponent itself would not fit a
  // 64-bit integer. 2e-324 lies below half of the smallest subnormal, about 2.47e-324, and so
  // rounds to zero.
  const Case cases[] = {
      {"1e400", INF, false},
      {"-1e400", -INF, true},
      {"1e99999999999999999999", INF, false},
      {"1e-400", 0.0, false},
      {"-1e-400", 0.0, true},
      {"2e-324", 0.0, false},
      {"0.0000000001e-320", 0.0, false},
      {"1e-99999999999999999999", 0.0, false},
      {"1000e-330", 0.0, false},  // 1e-327, below the smallest subnormal
  };
  for (const auto& c : cases) {
    const auto got = parse_f64(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
    EXPECT_EQ(std::signbit(*got), c.negative) << c.text;
  }
  // Long digit strings: just above the largest double, and just below the halfway point.
  EXPECT_EQ(parse_f64(padded("1", 309)), INF);
  // The point halfway between the largest double and the next step is about
  // 1.79769313486231581e308. Digits ending in 158 stay just below it and round down; 159 is above
  // it and gives infinity.
  EXPECT_EQ(parse_f64(padded("17976931348623158", 292)), 1.7976931348623157e308);
  EXPECT_EQ(parse_f64(padded("17976931348623159", 292)), INF);
  EXPECT_EQ(parse_f64(padded("0.", 400, "1")), 0.0);
  // Zero mantissa with a huge exponent is just zero.
  EXPECT_EQ(parse_f64("0e999999"), 0.0);
}

TEST(ParseF64, RejectsEverythingElse) {
  // The whole text has to match. Surrounding spaces are not trimmed, hex, digit separators and
  // type suffixes are no part of the grammar, and digits of other scripts do not count as digits.
  const char* cases[] = {
      "",       " ",      " 1",     "1 ",      "1\n",   "\t1",    "+",       "-",
      ".",      "+.",     "-.",     "e5",      ".e5",   "1e",     "1e+",     "1e-",
      "1.2.3",  "1..2",   "++1",    "+-1",     "-+1",   "--1",    "0x10",    "0X1p3",
      "1,5",    "1_000",  "1f",     "1.5f",    "in",    "infin",  "infinit", "infinityy",
      "nana",   "na",     "inf ",   " nan",    "- 1",   "1e5.5",  "1e 5",    "abc",
      "١",      "１",     "1e5e5",  "+inf+",   "i nf",  "0b101",  "1d",      "e",
  };
  for (const char* t : cases) {
    EXPECT_FALSE(parse_f64(t).has_value()) << "'" << t << "'";
  }
  // An embedded NUL is not the end of the text.
  EXPECT_FALSE(parse_f64(std::string_view("1\0", 2)).has_value());
}

// The two readings of a stored amount differ only on what is not a finite numeral.
TEST(ReadAmount, StoredReadingAndNumeralsOnly) {
  // Text that is no number at all gives 0 in both readings. 1e400 is written as a numeral but
  // overflows, so the stored reading is infinity while the other gives 0.
  struct Case {
    const char* text;
    double stored, numeral;
  } cases[] = {
      {"-12.50", -12.5, -12.5}, {"+7", 7, 7},    {"1e3", 1000, 1000}, {"inf", INF, 0},
      {"-Infinity", -INF, 0},   {"1e400", INF, 0}, {"", 0, 0},        {" 1", 0, 0},
      {"$5", 0, 0},             {"1,000.00", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_amount(c.text), c.stored) << c.text;
    EXPECT_EQ(read_numeral_amount(c.text), c.numeral) << c.text;
  }
  EXPECT_TRUE(std::isnan(read_amount("nan")));
  EXPECT_EQ(read_numeral_amount("NaN"), 0.0);
}

TEST(ParseIntegers, SignedAndUnsigned) {
  EXPECT_EQ(parse_i64("0"), 0);
  EXPECT_EQ(parse_i64("+17"), 17);
  EXPECT_EQ(parse_i64("-17"), -17);
  EXPECT_EQ(parse_i64("0007"), 7);
  EXPECT_EQ(parse_i64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  // The smallest value has a magnitude one above the largest, so it cannot be read as a positive
  // int64_t and then negated.
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_i64("-9223372036854775809"), std::nullopt);

  EXPECT_EQ(parse_u64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64("+5"), 5u);
  EXPECT_EQ(parse_u64("-5"), std::nullopt);
  // The unsigned parsers refuse the minus sign itself, even where the value would be zero. A plus
  // sign is accepted.
  EXPECT_EQ(parse_u64("-0"), std::nullopt);

  EXPECT_EQ(parse_i32("2147483647"), 2147483647);
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u8("255"), 255);
  EXPECT_EQ(parse_u8("+0"), 0);
  EXPECT_EQ(parse_u8("256"), std::nullopt);
  EXPECT_EQ(parse_u8("-1"), std::nullopt);
}

TEST(ParseIntegers, RejectsNonDigits) {
  const char* cases[] = {"",   "+",   "-",    " 1",  "1 ",  "1.0", "1e3", "0x1F", "+-1",
                         "-+1", "--1", "++1", "1_0", "١٢", "12a", "a12", "\t", "1,000"};
  for (const char* t : cases) {
    EXPECT_EQ(parse_i64(t), std::nullopt) << "'" << t << "'";
    EXPECT_EQ(parse_u64(t), std::nullopt) << "'" << t << "'";
    EXPECT_EQ(parse_i32(t), std::nullopt) << "'" << t << "'";
    EXPECT_EQ(parse_u32(t), std::nullopt) << "'" << t << "'";
    EXPECT_EQ(parse_u8(t), std::nullopt) << "'" << t << "'";
  }
}

TEST(FormatShortest, PlainNotation) {
  struct Case {
    double v;
    std::string want;
  };
  // Large and tiny values are written out in full, without an exponent. 9007199254740993 is 2^53 +
  // 1, which no double can hold, so the literal is already ...992 before it is formatted. Zero and
  // infinity keep their minus sign, but NaN is written without one.
  const Case cases[] = {
      {250.0, "250"},
      {12.5, "12.5"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100"},
      {1234.5678, "1234.5678"},
      {-0.001, "-0.001"},
      {123456789.0, "123456789"},
      {1e15, "1000000000000000"},
      {1.5e-10, "0.00000000015"},
      {9007199254740993.0, "9007199254740992"},
      {1.7976931348623157e308, padded("17976931348623157", 292)},
      {5e-324, padded("0.", 323, "5")},
      {INF, "inf"},
      {-INF, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_shortest(c.v), c.want) << c.v;
  }
}

TEST(FormatShortest, ReadsBackToTheSameValue) {
  // 1e23 lies exactly halfway between two doubles and goes to the lower one, the same double that
  // 9.999999999999999e22 names. Reader and writer must settle that tie the same way.
  const double values[] = {0.1, 2.0 / 3.0, 1e-300, 123.456e200, 5e-324, 4.35, 0.07,
                           1e22, 1e23, 9.999999999999999e22};
  for (double v : values) {
    const auto back = parse_f64(format_shortest(v));
    ASSERT_TRUE(back.has_value()) << v;
    EXPECT_EQ(*back, v) << format_shortest(v);
    EXPECT_EQ(format_shortest(v).find('e'), std::string::npos);
  }
}

TEST(FormatFixed, ExactBinaryValueTiesToEven) {
  struct Case {
    double v;
    int decimals;
    const char* want;
  };
  // Only values that binary holds exactly can tie: 0.125 is 12.5 hundredths and goes to 12, 0.375
  // is 37.5 and goes to 38. The sign stays even when all digits round away, as in -0.004.
  const Case cases[] = {
      {0.125, 2, "0.12"},   // exact tie, to even
      {0.375, 2, "0.38"},   // exact tie, to even
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {-2.5, 0, "-2"},
      {-0.0, 2, "-0.00"},
      {0.0, 2, "0.00"},
      {1.005, 2, "1.00"},   // 1.00499999999999989...
      {2.675, 2, "2.67"},   // 2.67499999999999982...
      {1.015, 2, "1.01"},   // 1.01499999999999990...
      {0.045, 2, "0.04"},   // 0.04499999999999999...
      {1.255, 2, "1.25"},   // 1.25499999999999989...
      {-0.004, 2, "-0.00"},
      {12.5, 2, "12.50"},
      {1234.5678, 2, "1234.57"},
      {0.0625, 3, "0.062"},
      {0.1, 20, "0.10000000000000000555"},
      {1e21, 0, "1000000000000000000000"},
      {1e22, 1, "10000000000000000000000.0"},
      {99.995, 2, "100.00"},  // 99.99500000000000454...
      {-1.5, 1, "-1.5"},
      {7.0, -3, "7"},        // negative decimals read as 0
      {INF, 2, "inf"},
      {-INF, 2, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fixed(c.v, c.decimals), c.want) << c.v << " at " << c.decimals;
  }
}

// Random bit patterns: the shortest text reads back exactly, and the fixed writer agrees
// with the C library's exact "%.*f" (which rounds ties to even).
TEST(FormatRandom, AgreesWithRoundTripAndPrintf) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(20260102);
  std::uniform_int_distribution<int> decimals_dist(0, 8);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Patterns with all exponent bits set are infinities or NaN. Many NaN patterns share one text,
    // so they could not come back bit for bit.
    if (!std::isfinite(v)) continue;
    const std::string shortest = format_shortest(v);
    const auto back = parse_f64(shortest);
    ASSERT_TRUE(back.has_value()) << shortest;
    // Comparing the bytes also tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&*back, &v, sizeof v), 0) << shortest;

    // Amount-sized values, where ties and near-ties are common.
    const auto thousandths = static_cast<int64_t>(rng() % 2000001) - 1000000;
    const double amount = static_cast<double>(thousandths) / 1000.0;
    const int decimals = decimals_dist(rng);
    // The longest text is -1000 with eight decimals, 14 characters and the terminator.
    char want[64];
    std::snprintf(want, sizeof want, "%.*f", decimals, amount);
    ASSERT_EQ(format_fixed(amount, decimals), want) << amount << " at " << decimals;
  }
}

TEST(FormatFixed, ManyDecimalsShowTheExactValue) {
  const std::string s = format_fixed(5e-324, 1074);
  // 5e-324 is 2^-1074, which takes exactly 1074 decimals to write in full. With "0." in front that
  // makes 1076 characters.
  EXPECT_EQ(s.size(), 1076u);
  EXPECT_EQ(s.substr(0, 4), "0.00");
  EXPECT_EQ(s.substr(s.size() - 5), "65625");
  const std::string big = format_fixed(1.7976931348623157e308, 2);
  // 309 digits before the point, then the point and two decimals.
  EXPECT_EQ(big.size(), 309u + 3u);
}

TEST(RoundCents, HalfAwayFromZeroOnTheBinaryProduct) {
  struct Case {
    double v;
    double want;
  };
  // The product with 100 is itself rounded to a double, and that result decides. 2.675 gives
  // 267.5, then 268 and 2.68, though format_fixed writes 2.67 for the same value; 1.005 gives
  // 100.49999999999999 and falls to 1.0.
  const Case cases[] = {
      {0.125, 0.13},
      {-0.125, -0.13},
      {2.675, 2.68},   // 2.67499999999999982 * 100 rounds to 267.5
      {1.005, 1.0},    // the product is 100.49999999999999
      {0.285, 0.28},   // 28.499999999999996
      {-0.145, -0.14}, // -14.499999999999998
      {4.015, 4.01},   // 401.49999999999994
      {8.345, 8.35},   // 834.5000000000001
      {0.005, 0.01},
      {-0.005, -0.01},
      {12.345, 12.35},
      {1.0, 1.0},
      {0.0, 0.0},
      {19.999, 20.0},
      {-19.994, -19.99},
      {1234567.891, 1234567.89},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_cents(c.v), c.want) << c.v;
  }
  EXPECT_EQ(round_cents(INF), INF);
  EXPECT_TRUE(std::isnan(round_cents(std::numeric_limits<double>::quiet_NaN())));
}

TEST(RoundTo, OtherPowersOfTen) {
  EXPECT_EQ(round_to(2.5, 0), 3.0);
  EXPECT_EQ(round_to(-2.5, 0), -3.0);
  EXPECT_EQ(round_to(0.125, 2), 0.13);
  EXPECT_EQ(round_to(1.23456, 3), 1.235);
  EXPECT_EQ(round_to(1.23449, 3), 1.234);
  EXPECT_EQ(round_to(0.5, 1), 0.5);
  // Negative places round to the left of the point: 1250 is 12.5 hundreds, which goes to 13.
  EXPECT_EQ(round_to(1250.0, -2), 1300.0);
  // Scaling by 100 would overflow to infinity, so a value this large has to come back unchanged.
  // The same holds below, where 10^400 is no finite double.
  EXPECT_EQ(round_to(1.7976931348623157e308, 2), 1.7976931348623157e308);
  EXPECT_EQ(round_to(1.5, 400), 1.5);
}

TEST(SaturatingCasts, NanIsZeroAndBoundsHold) {
  // A plain C++ cast of NaN or of a value outside the target range is undefined, so both need
  // their own answer before any conversion.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(saturating_i64(nan), 0);
  EXPECT_EQ(saturating_i32(nan), 0);
  EXPECT_EQ(saturating_u64(nan), 0u);
  EXPECT_EQ(saturating_u32(nan), 0u);
  EXPECT_EQ(saturating_u8(nan), 0u);

  EXPECT_EQ(saturating_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_i64(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(saturating_i64(INF), std::numeric_limits<int64_t>::max());
  // This is 2^63, one above the largest int64_t, and also what that maximum becomes as a double. A
  // test for greater than the converted maximum would let it through to the cast.
  EXPECT_EQ(saturating_i64(9223372036854775808.0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_i64(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  // The largest double below 2^63, 1024 less than it, must convert exactly and not be clamped.
  EXPECT_EQ(saturating_i64(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(saturating_i64(2.9), 2);
  EXPECT_EQ(saturating_i64(-2.9), -2);
  EXPECT_EQ(saturating_i64(-0.0), 0);

  EXPECT_EQ(saturating_i32(2147483647.5), 2147483647);
  EXPECT_EQ(saturating_i32(2147483648.0), 2147483647);
  // The fraction is dropped toward zero first, which leaves -2147483648, still in range.
  EXPECT_EQ(saturating_i32(-2147483648.9), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_i32(-2147483649.0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_i32(-7.7), -7);

  EXPECT_EQ(saturating_u64(-1.0), 0u);
  EXPECT_EQ(saturating_u64(-0.5), 0u);
  EXPECT_EQ(saturating_u64(-INF), 0u);
  EXPECT_EQ(saturating_u64(1.8446744073709552e19), std::numeric_limits<uint64_t>::max());
  // Doubles just below 2^64 are 2048 apart, so this is the last one that converts exactly; the
  // line before it holds 2^64 itself and is clamped.
  EXPECT_EQ(saturating_u64(1.8446744073709550e19), 18446744073709549568u);
  EXPECT_EQ(saturating_u32(4294967295.9), 4294967295u);
  EXPECT_EQ(saturating_u32(5e9), 4294967295u);
  EXPECT_EQ(saturating_u8(255.9), 255u);
  // Clamped to 255, where keeping just the low eight bits would give 0.
  EXPECT_EQ(saturating_u8(256.0), 255u);
  EXPECT_EQ(saturating_u8(-3.0), 0u);
  EXPECT_EQ(saturating_u8(42.99), 42u);
}

}  // namespace
}  // namespace kiru::numbers
