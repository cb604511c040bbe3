// A fixed pseudo-random sequence for benchmark data, the same on every run.
#pragma once
#include <cstdint>

namespace kiru::bench {

class XorShift {
 public:
  explicit XorShift(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  uint64_t state_;
};

}  // namespace kiru::bench
