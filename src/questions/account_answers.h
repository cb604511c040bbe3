// Answers about accounts, income, cash flow and refunds, built as Markdown from the
// cached transactions (newest first, as the loader gives them). They read no
// parameters, never fail and touch neither the store nor a model; the month and
// the refund window come from the local clock. Safe from any thread.
#pragma once
#include <span>
#include <string>

#include "store/transactions.h"

namespace kiru::questions {

// Every account's income, expenses, count and last date, most expenses first.
std::string account_overview(std::span<const store::CachedTransaction> transactions);
// This month's spending per account with its share.
std::string spending_by_account(std::span<const store::CachedTransaction> transactions);
// This month's deposits (every amount above 0), the first 20 listed.
std::string income_summary(std::span<const store::CachedTransaction> transactions);
// This month's income, expenses, net flow and savings rate.
std::string cash_flow(std::span<const store::CachedTransaction> transactions);
// Credits of the last 90 days that are not pay, the first 20 listed.
std::string refunds(std::span<const store::CachedTransaction> transactions);

}  // namespace kiru::questions
