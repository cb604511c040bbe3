// Rejections that quote an argument show only its start: a whole 120 KB argument
// (with control bytes) never comes back in the error text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "e2e/e2e_home.h"

namespace kiru::e2e {
namespace {

// The rejection text: standard error without the event lines and the final line feed.
std::string rejection_text(const std::string& err) {
  std::string out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    if (!line.starts_with("event ")) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    at = end + 1;
  }
  return out;
}

TEST(ErrorQuotes, ALongArgumentIsQuotedCutAndEscaped) {
  const std::string big = std::string("ctl\x01\n", 5) + std::string(120000, 'x');
  const std::string escaped = "ctl\\u0001\\nxxx";
  struct Case {
    const char* command;
    json::Value args;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"open_external", {{"url", big}}, escaped},
      {"bills_calendar_delete_event", {{"event_id", big}}, escaped},
      {"transactions_import_validate", {{"job_id", big}}, escaped},
      {"save_user_file", {{"file_type", big}, {"content", "x"}}, escaped},
      {"test_llm_connection", {{"provider", big}, {"api_key", "k"}, {"model", "m"}}, escaped},
  };
  Home home;
  for (const Case& c : cases) {
    const RunResult r = run_kiru({"invoke", c.command, json::dump(c.args)}, home.env());
    const std::string text = rejection_text(r.err);
    EXPECT_EQ(r.exit_code, 1) << c.command << ": " << text.substr(0, 300);
    EXPECT_LT(text.size(), 1000u) << c.command << ": " << text.substr(0, 300);
    // The quote is there, cut, and its control bytes are written as escapes.
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.command << ": " << text.substr(0, 300);
    EXPECT_NE(text.find("x\u2026"), std::string::npos) << c.command << ": " << text.substr(0, 300);
    for (char ch : text) {
      if (ch == '\n') continue;  // between lines the program itself writes
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.command;
    }
  }
}

}  // namespace
}  // namespace kiru::e2e
