// Fixed port ranges in tests. A suite that needs a whole range skips when another
// process on this machine holds part of it, since its answers would then be about
// that process, not about Kiru.
#pragma once
#include <cstdint>
#include <string>

namespace kiru::test {

// Why a test of first..last must skip: the first port of the range that cannot be
// bound on 127.0.0.1 now; empty when every one is free. A port in TIME_WAIT counts
// as free, as it does for the servers.
std::string range_held_reason(uint16_t first, uint16_t last);

}  // namespace kiru::test
