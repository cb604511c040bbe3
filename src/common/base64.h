// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding). Decoding is
// strict: canonical padding required, no white space, non-zero trailing bits
// rejected. Error texts are part of the program's output:
//   "Invalid symbol {byte}, offset {i}."  "Invalid input length: {n}"
//   "Invalid last symbol {byte}, offset {i}."  "Invalid padding"
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiru::base64 {

std::string encode(std::string_view bytes);
Result<std::string> decode(std::string_view text);

}  // namespace kiru::base64
