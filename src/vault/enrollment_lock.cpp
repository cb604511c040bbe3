/*
 * Hands out one function-local mutex, held until the returned lock dies.
 */
#include "vault/enrollment_lock.h"

namespace kiru::vault {

std::unique_lock<std::mutex> lock_enrollment_list() {
  static std::mutex m;
  return std::unique_lock<std::mutex>(m);
}

}  // namespace kiru::vault
