// For tests only: what analysis_record.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "analysis/analysis_record.h"

namespace kiru::analysis {

// One input per position, in the order of `positions`. Texts missing or not text
// read as empty; "amount" is a whole decimal text, else a JSON number, else 0.
// A position outside `txs` (a caller error) gives an input of empty texts and 0.
std::vector<ClassificationInput> classification_input_json(
    const std::vector<size_t>& positions, const std::vector<AnalysisTransaction>& txs);

// One record per row, in row order: the category from `intel`
// (analytics::tx_intel_category), the account texts from `accounts`. Never fails.
std::vector<AnalysisTransaction> transaction_to_analysis_json(
    const std::vector<store::CachedTransaction>& rows, const store::TxIntelligenceMap& intel,
    const AccountTable& accounts, std::string_view default_account_type);

}  // namespace kiru::analysis
