// For tests only: what import_hash.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "ledger/import_hash.h"

namespace kiru::ledger {

// 64 lower-case hex digits of SHA-256 over "date|amount|description": the date
// as given, the absolute amount with two decimals (exact binary value, ties to
// even), and the description with ASCII letters lowered, stripped as above and
// its white space collapsed to single blanks. The sign of the amount does not
// count, so a charge and its refund hash alike.
std::string hash_import_row(std::string_view date, double amount, std::string_view description);

}  // namespace kiru::ledger
