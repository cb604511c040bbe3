// The one lock that orders every change of the stored bank-connection list
// ("teller.enrollments"): the bank code's saves and removals and the vault
// sync's restore all hold it from their read to their write, so two writers at
// once cannot drop each other's connection. One lock for the whole process.
// Lock order: the cloud session lock (when held) first, then this one; never
// held across a cloud request.
#pragma once
#include <mutex>

namespace kiru::vault {

std::unique_lock<std::mutex> lock_enrollment_list();

}  // namespace kiru::vault
