#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/json.h"
#include "insights/generate.h"
#include "insights/prompt.h"

namespace kiru::insights {
namespace {

TEST(InsightsPrompt, TwoHalvesPinnedByLengthAndHash) {
  const std::string_view head = insights_prompt_head();
  const std::string_view tail = insights_prompt_tail();
  EXPECT_EQ(head.size(), 7226u);
  EXPECT_EQ(tail.size(), 1615u);
  EXPECT_EQ(crypto::sha256_hex(head), "688f78b45d59263027db84574937a0855376b5bb71e175903b09b0099e785acc");
  EXPECT_EQ(crypto::sha256_hex(tail), "04026c02b38db836e6f5fdd65a68a93e46b1b4f4698f797a4126b2d7a4a923de");
  EXPECT_TRUE(head.ends_with("- \"Consider switching insurance\"\n\n"));
  EXPECT_TRUE(tail.starts_with("\n\nReturn ONLY a valid JSON array."));

  const std::string request = build_insights_request("");
  EXPECT_EQ(request.size(), 8841u);
  EXPECT_NE(request.find("insurance\"\n\n\n\nReturn ONLY"), std::string::npos);
}

// The titles of what survives the sort and the filter, in order.
std::vector<std::string> kept_titles(const std::string& reply) {
  auto insights = parse_insights_reply(reply);
  sort_by_savings_monthly_desc(insights);
  std::vector<std::string> titles;
  for (const auto& v : filter_savings_opportunities(insights, 10))
    titles.push_back(v.contains("title") && v["title"].is_string() ? v["title"].get<std::string>() : "?");
  return titles;
}

std::string one(const std::string& title, const std::string& savings, const std::string& confidence) {
  return R"({"title":")" + title + R"(","potential_savings_monthly":)" + savings +
         R"(,"confidence":)" + confidence + "}";
}

TEST(InsightsReply, FindsTheArrayLeniently) {
  using Titles = std::vector<std::string>;
  struct Case {
    std::string reply;
    Titles titles;
  };
  const std::string a = one("A", "20", "\"high\"");
  const Case cases[] = {
      {"Here you go:\n```json\n[" + a + "]\n```\nHope it helps.", {"A"}},
      {"[]", {}},
      {"no array at all", {}},
      {"] then [", {}},
      {"[note] [" + a + "]", {}},  // the span from the first "[" is not JSON
      {"[" + a + "] and [" + a + "]", {}},
      {"  \n[" + a + "]\n  ", {"A"}},
      {R"({"title":"not an array"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_titles(c.reply), c.titles) << c.reply;
}

TEST(InsightsReply, SavingsAndConfidenceDecide) {
  const std::string reply = "[" +
                            one("five", "5", "\"low\"") + "," + one("under", "4.99", "\"high\"") + "," +
                            one("text", "\"25\"", "\"high\"") + "," + one("zero", "0", "\"medium\"") + "," +
                            R"({"title":"missing","confidence":"high"})" + "," +
                            one("capital", "30", "\"High\"") + "," + one("number", "30", "1") + "," +
                            R"({"title":"no confidence","potential_savings_monthly":30})" + "," +
                            one("medium", "12.5", "\"medium\"") + ",7]";
  EXPECT_EQ(kept_titles(reply), (std::vector<std::string>{"medium", "five"}));
}

TEST(InsightsReply, LargestTenInStableOrderKeptAsWritten) {
  std::string reply = "[";
  for (int i = 0; i < 14; ++i) {
    if (i > 0) reply += ",";
    reply += one("s" + std::to_string(i), std::to_string(10 + (i % 7)), "\"high\"");
  }
  reply += "]";
  // Savings 10..16 twice; the two of one value keep the model's order.
  EXPECT_EQ(kept_titles(reply), (std::vector<std::string>{"s6", "s13", "s5", "s12", "s4", "s11", "s3", "s10",
                                                           "s2", "s9"}));

  const std::string title(80, 'x');
  const std::string odd = R"([{"type":"made_up_kind","title":")" + title +
                          R"(","potential_savings_monthly":9,"confidence":"low","extra":{"b":1,"a":[2]}}])";
  auto parsed = parse_insights_reply(odd);
  const auto kept = filter_savings_opportunities(parsed, 10);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], json::parse(odd)->at(0));
}

}  // namespace
}  // namespace kiru::insights
