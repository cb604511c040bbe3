/*
 * Finds money moved between the user's own accounts and sets the type of those rows to
 * TRANSFER_TYPE. A first pass sorts usable rows into outflows and inflows by amount and flags card
 * payment credits, a second pairs each outflow with the nearest free inflow, and a third writes
 * the type. The passes refer to rows by index, so the vector must keep its size and order until
 * the end.
 */
#include "store/own_transfers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"

namespace kiru::store {

namespace {

using namespace std::string_view_literals;

// Matched against upper-case text, so each phrase must be upper-case itself.
constexpr std::array CARD_PAYMENT_CREDIT_PHRASES = {
    "PAYMENT - THANK YOU"sv, "PAYMENT THANK YOU"sv, "AUTOPAY PAYMENT"sv,
    "ONLINE PAYMENT"sv,      "PAYMENT RECEIVED"sv,
};

// Words of a bank text that moves money rather than buying or paying someone.
constexpr std::array MOVE_WORDS = {
    "TRANSFER"sv, "XFER"sv, "TFR"sv, "PAYMENT"sv, "PMT"sv, "EPAY"sv, "AUTOPAY"sv, "THANK YOU"sv,
};

// Matches anywhere in the text, without word boundaries: "TRANSFER" is also found in
// "TRANSFERRED".
bool has_transfer_phrase_of(std::string_view text, std::span<const std::string_view> phrases) {
  return std::ranges::any_of(phrases, [text](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// Any other type, including the empty one of an unknown account, counts as not a deposit account,
// so the card-payment text rule applies to it.
bool is_deposit_account_type(std::string_view type) {
  return type == "checking" || type == "savings" || type == "depository";
}

struct TransferSide {
  size_t row;
  // A running day number, so the distance between two dates is a plain subtraction even across a
  // month or year end.
  int64_t day;
  bool moves_money;  // its description has a move word
};

}  // namespace

bool is_card_payment_credit_text(std::string_view upper_description) {
  return has_transfer_phrase_of(upper_description, CARD_PAYMENT_CREDIT_PHRASES);
}

size_t mark_own_transfers(std::vector<CachedTransaction>& txs,
                          const std::unordered_map<std::string, std::string>& account_types) {
  // Outflows and inflows by amount in cents.
  std::unordered_map<int64_t, std::vector<TransferSide>> outflows;
  std::unordered_map<int64_t, std::vector<TransferSide>> inflows;
  std::vector<uint8_t> card_credit(txs.size(), 0);
  std::string upper;
  for (size_t i = 0; i < txs.size(); ++i) {
    const CachedTransaction& tx = txs[i];
    const auto amount = numbers::parse_f64(tx.amount.view());
    // A row skipped here or for its date enters no group and gets no flag, so its type stays as it
    // was.
    if (!amount || !std::isfinite(*amount) || *amount == 0.0) continue;
    const auto date = time::parse_ymd(tx.date.view());
    if (!date) continue;
    const auto type = account_types.find(tx.account_id.str());
    const std::string_view account_type = type == account_types.end() ? std::string_view() : type->second;
    const bool credit = account_type == "credit";
    // Card accounts have the opposite sign: a payment of 50 is -50 on checking, an outflow, and
    // -50 on the card, an inflow, so the two can meet.
    const bool inflow = credit ? *amount < 0.0 : *amount > 0.0;
    upper = text::ascii_upper(tx.description.view());
    const TransferSide flow{i, time::days_from_civil(*date), has_transfer_phrase_of(upper, MOVE_WORDS)};
    // Rounding absorbs floating-point error, so 19.99 becomes 1999 even if the product lands just
    // below it. Dropping the sign gives both sides the same key.
    const int64_t cents = numbers::saturating_i64(std::round(std::fabs(*amount) * 100.0));
    (inflow ? inflows : outflows)[cents].push_back(flow);
    // A payment credit is the card's side; a deposit account's "ONLINE PAYMENT
    // RECEIVED" may be a client paying.
    if (inflow && !is_deposit_account_type(account_type) && is_card_payment_credit_text(upper)) card_credit[i] = 1;
  }

  std::vector<uint8_t> paired(txs.size(), 0);
  // A row sits in one amount group only, so groups never compete for it and the map's unspecified
  // order does not affect the result.
  for (auto& [cents, outs] : outflows) {
    const auto ins = inflows.find(cents);
    if (ins == inflows.end()) continue;
    // Earlier outflows choose first, and an inflow they take is gone for later ones.
    std::ranges::sort(outs, {}, &TransferSide::day);
    for (const TransferSide& out : outs) {
      const TransferSide* best = nullptr;
      for (const TransferSide& in : ins->second) {
        if (paired[in.row] || txs[in.row].account_id == txs[out.row].account_id) continue;
        if (!out.moves_money && !in.moves_money) continue;
        const int64_t apart = std::abs(in.day - out.day);
        if (apart > OWN_TRANSFER_MAX_DAYS) continue;
        // With an outflow on day 100, inflows on days 98 and 102 are both 2 apart and 98 wins; one
        // on day 105 was already dropped as 5 apart. The inflows are not sorted, so the tie needs
        // this explicit test.
        if (best == nullptr || apart < std::abs(best->day - out.day) ||
            (apart == std::abs(best->day - out.day) && in.day < best->day)) {
          best = &in;
        }
      }
      if (best == nullptr) continue;
      paired[out.row] = 1;
      paired[best->row] = 1;
    }
  }

  size_t changed = 0;
  for (size_t i = 0; i < txs.size(); ++i) {
    // Rows that already are transfers took part in the pairing but are not counted as changed.
    if ((!paired[i] && !card_credit[i]) || is_transfer(txs[i])) continue;
    txs[i].tx_type = TRANSFER_TYPE;
    ++changed;
  }
  return changed;
}

}  // namespace kiru::store
