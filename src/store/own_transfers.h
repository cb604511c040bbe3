// Money the user moves between their own accounts: a card paid from checking, a
// transfer to savings and its arrival. Neither side is spending or income, so the
// loader gives both the transaction type "transfer", which every flow rule reads.
// Pure functions over the caller's rows; safe from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/transactions.h"

namespace kiru::store {

// Two rows on different accounts form a pair when one is an outflow and the other
// an inflow of the same amount in cents, at most this many days apart.
inline constexpr int OWN_TRANSFER_MAX_DAYS = 4;

// The transaction type of both sides of a move between the user's own accounts
// (and of a bank's own transfers): neither spending nor income.
inline constexpr std::string_view TRANSFER_TYPE = "transfer";
inline bool is_transfer(const CachedTransaction& tx) { return tx.tx_type.view() == TRANSFER_TYPE; }

// True when the upper-case description of a card's inflow reads as the card being
// paid ("AUTOMATIC PAYMENT - THANK YOU", "AUTOPAY PAYMENT", "PAYMENT RECEIVED").
bool is_card_payment_credit_text(std::string_view upper_description);

// Sets `tx_type` to "transfer" on both rows of every own-account pair and on each
// inflow with a card-payment text that found no pair (a card export imported
// alone); returns how many rows changed. The inflow side of a pair is the nearest
// in date, the earlier row on a tie. One of the two descriptions must read as a
// move of money (a transfer or payment word), so that a salary and a purchase of
// the same amount are never taken for one. `account_types`: account id -> type;
// on a "credit" account a positive amount is money out, on any other money in.
size_t mark_own_transfers(std::vector<CachedTransaction>& txs,
                          const std::unordered_map<std::string, std::string>& account_types);

}  // namespace kiru::store
