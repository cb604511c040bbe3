/*
 * Holds the Base64 encoder and decoder to the standard alphabet with strict padding. Encoding is
 * compared with fixed vectors and then fed back through decode. The decoder is also given
 * malformed text, where the exact message and offset matter, because they show which of its checks
 * ran first.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace kiru::base64 {
namespace {

TEST(Base64, EncodeRfc4648Vectors) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Inputs with NUL bytes carry an explicit length, as a plain literal would end at the first NUL.
  // The bytes fb ff give the six-bit groups 62, 63 and 60, hence "+/8=", which covers both
  // non-alphanumeric symbols.
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\xfd", 3), "//79"}, {std::string("\0\0", 2), "AAA="},
      {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.in), c.out) << c.in;
    auto back = decode(c.out);
    ASSERT_TRUE(back) << c.out << ": " << back.error();
    EXPECT_EQ(*back, c.in);
  }
}

TEST(Base64, RoundTripAllLengths) {
  std::string data;
  for (int i = 0; i < 300; ++i) {
    auto back = decode(encode(data));
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, data);
    // The cast keeps the low eight bits: i = 7 gives 270, stored as 14. As 37 is odd, the first
    // 256 bytes are all different, so the longer inputs hold every byte value.
    data += static_cast<char>(i * 37 + 11);
  }
}

// The decoder reports the first fault in its fixed order of checks.
TEST(Base64, DecodeErrors) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Symbols are reported by byte value, so 61 is "=", and offsets count from zero. In "QR==" the R
  // is 17, binary 010001, and its low four bits belong to no output byte, so they must be zero. In
  // "QUN=" the N is 13, binary 001101, and its low two bits must be zero. "QR" has the same stray
  // bits but no padding, and the padding is reported first.
  const Case cases[] = {
      // The vectors of the user-file export command.
      {"QQ", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      // Padding missing or not canonical.
      {"QUI", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QQ===", "Invalid symbol 61, offset 2."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"QUJDQQ", "Invalid padding"},
      {"QUJDQQ=", "Invalid padding"},
      {"QUI==", "Invalid symbol 61, offset 3."},
      // "=" where no padding may stand.
      {"=", "Invalid symbol 61, offset 0."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"QUJD=QUJ", "Invalid symbol 61, offset 4."},
      {"QQ=\n", "Invalid symbol 61, offset 2."},
      // One data character in the last group.
      {"Q", "Invalid input length: 1"},
      {"QUJDQ", "Invalid input length: 5"},
      {"QUJDQUJDQ", "Invalid input length: 9"},
      // Characters outside the alphabet.
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU JD", "Invalid symbol 32, offset 2."},
      {"Q JD\n", "Invalid symbol 10, offset 4."},  // 4k+1: a bad last byte is reported first
      {"QU JDQ", "Invalid symbol 32, offset 2."},
      {"QUJ-", "Invalid symbol 45, offset 3."},
      {"QUJ_QUJD", "Invalid symbol 95, offset 3."},
      {"QUJD QQ==", "Invalid symbol 32, offset 4."},
      {"Q\xC3\xA9=", "Invalid symbol 195, offset 1."},
      {"QUJDQ\n==", "Invalid symbol 10, offset 5."},
      // Non-zero unused bits.
      {"QR", "Invalid padding"},
      {"QUN=", "Invalid last symbol 78, offset 2."},
      {"QUJDQUJDQR==", "Invalid last symbol 82, offset 9."},
      {"//9=", "Invalid last symbol 57, offset 2."},
      {"/x==", "Invalid last symbol 120, offset 1."},
  };
  for (const auto& c : cases) {
    auto r = decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(Base64, DecodeAcceptsCanonical) {
  struct Case {
    std::string in;
    std::string out;
  };
  // These are the accepted counterparts of the faults above: full padding and zero unused bits,
  // with one, two or three bytes in the last group.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"/w==", "\xff"},
      {"//4=", "\xff\xfe"},
      {"//8=", "\xff\xff"},
      {"AAAA", std::string("\0\0\0", 3)},
  };
  for (const auto& c : cases) {
    auto r = decode(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

}  // namespace
}  // namespace kiru::base64
