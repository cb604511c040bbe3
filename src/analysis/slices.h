// Splitting a long list of records into contiguous slices worked on at once.
// Each slice runs on a thread of its own, never on the shared pool: the analysis
// run holds its mutex meanwhile, and its holder must not wait on a pool task.
#pragma once
#include <algorithm>
#include <cstddef>
#include <future>
#include <vector>

namespace kiru::analysis {

// fn(i, begin, end) for `count` slices of [0, n) (clamped to 1..n; the last
// slice takes the remainder), the first on the calling thread; returns when all
// are done and rethrows the first slice's exception, in slice order.
template <class Fn>
void for_each_slice(size_t n, size_t count, Fn fn) {
  count = std::clamp<size_t>(count, 1, std::max<size_t>(n, 1));
  const size_t step = n / count;
  const auto run = [&](size_t i) { fn(i, i * step, i + 1 == count ? n : (i + 1) * step); };
  std::vector<std::future<void>> others;
  others.reserve(count - 1);
  for (size_t i = 1; i < count; ++i) others.push_back(std::async(std::launch::async, run, i));
  std::exception_ptr failure;
  try {
    run(0);
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kiru::analysis
