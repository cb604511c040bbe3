// Answers about merchants and single charges: top merchants, small charges, the
// largest purchases, recurring bills and possible duplicates, built as Markdown
// from the cached transactions (newest first). Merchants are grouped by
// analytics::normalize_merchant_key of the description (the bills as the recurring
// detector groups them). They never fail and touch neither the store nor a model
// (the bills read merchant profiles). Safe from any thread.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analytics/recurring_charges.h"
#include "questions/question_rows.h"
#include "store/transactions.h"

namespace kiru::questions {

// This month's spending per merchant, the 15 largest.
std::string top_merchants(std::span<const store::CachedTransaction> transactions);
// This month's charges below `threshold`, smallest first, 30 listed, with their total.
std::string small_charges(std::span<const store::CachedTransaction> transactions, double threshold);
// The 10 largest charges of this month, or of the whole list when `all_time`.
std::string largest_purchases(std::span<const store::CachedTransaction> transactions, bool all_time);
// The bills still running: the recurring charges (analytics::detect_recurring_charges,
// a steady cadence and amount) that analytics::is_bill_charge takes for bills,
// named by the profile that names their merchant, else by the merchant key; by
// average charge, 20 listed and summed. Reads the merchant store's profiles.
std::string recurring_bills(const QuestionRows& transactions);
// The same with the profiles `lookup` gives.
std::string recurring_bills_with(const QuestionRows& transactions, const analytics::RecurringProfileLookup& lookup);
// Pairs of charges with one merchant and amount in cents at most 3 days apart,
// 15 listed. Work grows with the number of charges, not of pairs. Keys as above.
std::string duplicate_charges(const QuestionRows& transactions);

}  // namespace kiru::questions
