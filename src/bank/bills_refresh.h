// The bills-calendar refresh the live dashboard runs after each load. The bills
// calendar lives above the bank layer, so the program sets the function at start-up;
// until then no refresh runs. Thread-safe.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "common/result.h"

namespace kiru::bank {

// Gives the number of bill events written, or an error text.
using BillsRefresh = std::function<Result<uint64_t>()>;

// Replaces the refresh; an empty function means none.
void set_bills_refresh(BillsRefresh refresh);

// Runs the refresh when one is set; nullopt when none is.
std::optional<Result<uint64_t>> run_bills_refresh();

}  // namespace kiru::bank
