// Money moved between the user's own accounts, as the loader marks it.
#include "store/own_transfers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/cached_transactions.h"
#include "support/cached_row.h"
#include "support/scratch_home.h"

namespace kiru::store {
namespace {

// Takes the amount before the description, while posted_card_row wants it last. The type is
// cleared so that none set by that helper reaches the marking under test.
CachedTransaction row(std::string id, std::string account, std::string date, std::string amount,
                      std::string description) {
  CachedTransaction t = test::posted_card_row(std::move(id), std::move(date), std::move(description), std::move(amount));
  t.account_id = std::move(account);
  t.tx_type = "";
  return t;
}

// Keeps the order of the input, so the expected ids of a case must follow the order of its rows.
std::vector<std::string> transfers_of(const std::vector<CachedTransaction>& txs) {
  std::vector<std::string> ids;
  for (const auto& t : txs) {
    if (is_transfer(t)) ids.push_back(t.id);
  }
  return ids;
}

TEST(OwnTransfers, PairsAndCardPaymentTexts) {
  // The types map goes from account id to account type; an empty map means that the marking has
  // only amounts, dates and texts to go by.
  struct Case {
    const char* name;
    std::vector<CachedTransaction> rows;
    std::unordered_map<std::string, std::string> types;
    std::vector<std::string> transfers;
  };
  // A pair needs two accounts, nearby dates and texts that look like a transfer. Two days apart
  // still pairs and five does not. Equal pay and rent on one day stay unmarked because their texts
  // say otherwise. With two outflows and one inflow of 500.00, a takes c and b is left alone. A
  // payment text can mark a card credit without its other side, but not a deposit to a known
  // checking account. On an account typed credit the signs turn round: -300.00 is the payment and
  // 300.00 the purchase.
  const Case cases[] = {
      {"card paid from checking, credit two days later",
       {row("out", "chk", "2026-03-25", "-2812.40", "HARBOR CU VISA DES:EPAYMENT ID:991"),
        row("in", "card", "2026-03-27", "2812.40", "AUTOMATIC PAYMENT - THANK YOU"),
        row("buy", "card", "2026-03-26", "-2812.40", "BEST BUY 1234 DENVER CO")},
       {},
       {"out", "in"}},
      {"transfer to savings arriving the next day",
       {row("out", "chk", "2026-03-03", "-500.00", "ONLINE TRANSFER TO SAV XXXXXX8812"),
        row("in", "sav", "2026-03-04", "500.00", "ONLINE TRANSFER FROM CHK XXXXXX3301")},
       {},
       {"out", "in"}},
      {"five days apart is no pair",
       {row("out", "chk", "2026-03-03", "-500.00", "ONLINE TRANSFER TO SAV XXXXXX8812"),
        row("in", "sav", "2026-03-08", "500.00", "ONLINE TRANSFER FROM CHK XXXXXX3301")},
       {},
       {}},
      {"one account is no pair",
       {row("out", "chk", "2026-03-03", "-500.00", "ONLINE TRANSFER TO SAV XXXXXX8812"),
        row("in", "chk", "2026-03-03", "500.00", "ONLINE TRANSFER FROM SAV XXXXXX8812")},
       {},
       {}},
      {"pay and rent of one amount are no pair",
       {row("pay", "chk", "2026-03-01", "1650.00", "NORTHWIND LABS DES:PAYROLL ID:1"),
        row("rent", "card", "2026-03-01", "-1650.00", "OAKRIDGE PROPERTY MGMT WEB")},
       {},
       {}},
      {"each inflow pairs once",
       {row("a", "chk", "2026-03-03", "-500.00", "ONLINE TRANSFER TO SAV"),
        row("b", "chk", "2026-03-04", "-500.00", "ONLINE TRANSFER TO SAV"),
        row("c", "sav", "2026-03-04", "500.00", "ONLINE TRANSFER FROM CHK")},
       {},
       {"a", "c"}},
      {"a card export alone: the payment credit is a transfer",
       {row("in", "card", "2026-03-27", "2812.40", "AUTOMATIC PAYMENT - THANK YOU"),
        row("auto", "card", "2026-04-27", "1200.00", "AUTOPAY PAYMENT"),
        row("ref", "card", "2026-03-20", "40.00", "RETURN TARGET 0001 DENVER CO")},
       {},
       {"in", "auto"}},
      {"a checking deposit with a payment text stays income",
       {row("client", "chk", "2026-03-27", "900.00", "PAYPAL ONLINE PAYMENT RECEIVED")},
       {{"chk", "checking"}},
       {}},
      {"bank-synced card: a payment is a negative amount",
       {row("out", "chk", "2026-03-25", "-300.00", "CARD PAYMENT TO VISA"),
        row("in", "visa", "2026-03-26", "-300.00", "PAYMENT"),
        row("buy", "visa", "2026-03-25", "300.00", "COSTCO WHSE #0123")},
       {{"chk", "depository"}, {"visa", "credit"}},
       {"out", "in"}},
  };
  for (const auto& c : cases) {
    // Marking changes the rows in place, so each case works on a copy of its const data.
    std::vector<CachedTransaction> rows = c.rows;
    const size_t changed = mark_own_transfers(rows, c.types);
    EXPECT_EQ(transfers_of(rows), c.transfers) << c.name;
    // The returned count covers both sides of a pair, so one pair gives 2. A lone card credit adds
    // 1.
    EXPECT_EQ(changed, c.transfers.size()) << c.name;
  }
}

TEST(OwnTransfers, TheLoaderMarksBothSides) {
  // Must be created before the first store call, so that the rows go into the scratch home.
  test::ScratchHome home;
  upsert_transactions({row("out", "chk", "2026-03-25", "-2812.40", "HARBOR CU VISA DES:EPAYMENT ID:991"),
                       row("in", "card", "2026-03-26", "2812.40", "AUTOMATIC PAYMENT - THANK YOU"),
                       row("food", "card", "2026-03-26", "-12.40", "CORNER CAFE")});
  // Nothing here calls the marking directly: loading the cached rows has to do it. The cafe
  // purchase shares the card and the date of the payment and must stay unmarked.
  const auto txs = ensure_cached();
  std::vector<std::string> ids = transfers_of(txs);
  // Sorted because this test makes no claim about the order in which the loader returns rows.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"in", "out"}));
}

}  // namespace
}  // namespace kiru::store
