// The label whose SHA-256 digest scrambles the built-in merchant seed; shared by the
// packer that builds the seed block and the decoder that reads it back.
#pragma once
#include <string_view>

namespace kiru::merchants {

inline constexpr std::string_view SEED_KEY_LABEL = "kiru merchant seed v2";
static_assert(SEED_KEY_LABEL.size() == 21);

}  // namespace kiru::merchants
