// For tests only: what command_summaries.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "commands/command_summaries.h"

namespace kiru::commands {

// The title of the area a command's subsystem number belongs to, or "" for none.
constexpr std::string_view area_title(uint8_t subsystem) {
  switch (subsystem) {
    case 1: return "Application shell and profile";
    case 2: return "Encrypted vault";
    case 4: return "Bank connection (Teller) and synchronisation";
    case 5: return "Categories, rules and model providers";
    case 6: return "Merchants";
    case 7: return "Analytics, anomalies, cash flow and net worth";
    case 8: return "Spending analysis";
    case 9: return "Insights and financial plan";
    case 10: return "Questions";
    case 11: return "Forecast, budgets, bills and notifications";
    case 12: return "Transactions, imports, exports, manual accounts and household";
    case 13: return "Cloud account, vault sync and marketplace";
    case 14: return "Phone relay and pairing";
    case 15: return "Schedules, user files and agent placeholders";
    default: return "";
  }
}

}  // namespace kiru::commands
