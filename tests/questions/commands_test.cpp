// teller_chat and teller_explain_transaction through the real program's `kiru
// invoke`, over a store written into a scratch HOME and the fake model provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/time.h"
#include "fakes/model_provider.h"
#include "questions/engine.h"
#include "store/transactions.h"
#include "support/scratch_home.h"

namespace kiru::questions {
namespace {

// Each command runs in a child process, so both sides need the same time zone for "today" to
// agree: tz_ sets UTC here and invoke_env sets it for the child. Rows have to be stored before the
// command that reads them, and the commands have no model to ask until a test calls
// model_.configure.
class QuestionCommands : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp, so the base set-up does not run and the test body is passed
    // over.
    if (!std::filesystem::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    ScratchHomeTest::SetUp();
  }
  test::EnvChanges invoke_env() const override { return {{"TZ", "UTC"}}; }
  // The rejection text without its line feed.
  std::string rejected(const std::string& command, const json::Value& args) const {
    auto r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out;
    while (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
    // Only the last line of stderr is returned, so earlier output there does not disturb the
    // comparison. The trailing line feeds had to go first; otherwise this search would stop at the
    // very end and the result would be empty.
    const size_t cut = r.err.rfind('\n');
    return cut == std::string::npos ? r.err : r.err.substr(cut + 1);
  }
  static void seed_today() {
    store::CachedTransaction t;
    t.id = "t1";
    t.account_id = "acc_1";
    t.amount = "-5.75";
    t.date = time::today_ymd();  // the child's clock is the real one, in UTC
    t.description = "SQ STARBUCKS 123";
    t.status = "posted";
    store::upsert_transactions({t});
  }
  json::Value explain(const std::string& description, const std::string& amount) const {
    return resolved("teller_explain_transaction", {{"description", description}, {"amount", amount}});
  }

  test::EnvVar tz_{"TZ", "UTC"};
  fakes::FakeModelProvider model_;
};

TEST_F(QuestionCommands, ChatRefusalsAndAnswers) {
  // The checks run in a fixed order: the key must exist, then the query must hold more than white
  // space, then the store must have rows. The store is still empty here, so the blank query shows
  // that its check comes before the store's.
  EXPECT_EQ(rejected("teller_chat", json::Value::object()), "command teller_chat missing required key query");
  EXPECT_EQ(rejected("teller_chat", {{"query", " \t\n"}}), "Query cannot be empty");
  EXPECT_EQ(rejected("teller_chat", {{"query", "What did I spend today?"}}),
            "No transaction data available. Sync your bank accounts first.");

  seed_today();
  const json::Value today = resolved("teller_chat", {{"query", "What did I spend today?"}});
  ASSERT_TRUE(today.is_object());
  EXPECT_EQ(today.size(), 1u);
  EXPECT_TRUE(today["answer"].get<std::string>().starts_with("**Today's Expenses** (")) << today.dump();
  EXPECT_EQ(resolved("teller_chat", {{"query", "Any insights for me?"}}), (json::Value{{"answer", "__insights__"}}));
  // No model is configured, so a question without a local route gets the help text.
  EXPECT_TRUE(resolved("teller_chat", {{"query", "tell me a story"}})["answer"].get<std::string>().starts_with(
      "I couldn't understand that question. Try asking:\n\n- \"What did I spend today?\""));
}

TEST_F(QuestionCommands, ExplanationsByRule) {
  EXPECT_EQ(rejected("teller_explain_transaction", {{"description", "   "}, {"amount", "-1"}}), "No description provided");
  model_.configure();
  // A waiting reply makes a wrong turn visible: if no rule matched, this text would come back and
  // the request count at the end would not be 0.
  model_.reply("should not be asked");
  EXPECT_EQ(explain("ONLINE BANKING TRANSFER TO SAV 1234", "-100.00"),
            (json::Value{{"clean_summary", "Transfer between your accounts"},
                         {"explanation",
                          "Transfer initiated by **Online Banking**. This is a fund transfer \u2014 likely between "
                          "your accounts or to another bank."},
                         {"parsed_company", "Online Banking"},
                         {"source", "rule"}}));
  // The amount goes into the sentence as it was given, sign and currency mark included.
  EXPECT_EQ(explain("ACME CORP DES:PMT ID:123", "-$45.00"),
            (json::Value{{"clean_summary", "ACME CORP --- PMT"},
                         {"explanation",
                          "Payment to **ACME CORP** for **-$45.00**. This is a scheduled bill payment or credit card "
                          "payment you initiated."},
                         {"parsed_company", "ACME CORP"},
                         {"source", "rule"}}));
  // The order of the rules matters: PAYMENT TRANSFER has both words and gets the payment text.
  // COACH contains the letters ACH and gets the ACH text, whereas PAYROLL in the next test matches
  // no rule and goes to the model.
  const struct {
    const char* description;
    const char* start;
  } cases[] = {
      {"BIG BANK DES:PAYMENT TRANSFER ID:9", "Payment to **BIG BANK** for **12**."},
      {"BIG BANK DES:TRANSFER ID:9", "Transfer initiated by **BIG BANK**."},
      {"ACME DES:DIRECT DEP ID:9", "ACH transaction with **ACME** for **12**. ACH (Automated Clearing House)"},
      {"TOURS DES:COACH ID:9", "ACH transaction with **TOURS** for **12**."},
  };
  for (const auto& c : cases) {
    const json::Value out = explain(c.description, "12");
    EXPECT_EQ(out["source"], "rule") << c.description;
    EXPECT_TRUE(out["explanation"].get<std::string>().starts_with(c.start)) << out.dump();
  }
  EXPECT_EQ(model_.request_count(), 0u);
}

TEST_F(QuestionCommands, ExplanationsByModel) {
  // No model at all: the parse alone, no error.
  const json::Value bare = explain("ACME DES:PAYROLL ID:9", "100");
  EXPECT_EQ(bare["source"], "parse_only");
  EXPECT_EQ(bare["explanation"], bare["clean_summary"]);
  EXPECT_FALSE(bare.contains("error"));

  model_.configure();
  // The blanks and the line feed around the reply show that the explanation is trimmed.
  model_.reply("  Your pay from ACME.\n ");
  const json::Value llm = explain("ACME DES:PAYROLL ID:9", "100");
  EXPECT_EQ(llm, (json::Value{{"clean_summary", "ACME --- PAYROLL"},
                              {"explanation", "Your pay from ACME."},
                              {"parsed_company", "ACME"},
                              {"source", "llm"}}));
  // The earlier call, made without a model, sent nothing, so this is the first request.
  ASSERT_EQ(model_.request_count(), 1u);
  EXPECT_EQ(model_.prompts()[0],
            "Explain this bank transaction in 1-2 plain English sentences. Who is the merchant/company? What is this "
            "charge likely for?\n\nTransaction: \"ACME DES:PAYROLL ID:9\"\nAmount: 100\n\nBe specific and helpful. If "
            "you recognize the company, explain what they do. If it's a payment to a credit card or loan, say so. If it "
            "contains ACH codes (DES:, INDN:, CO ID:, WEB, PPD), decode them for the user. Keep it concise.");

  // A failed model call does not fail the command: the parsed summary stands in for the
  // explanation. The error key, absent when there is no model, now carries the HTTP status.
  model_.reply_error(500, R"({"error":"down"})");
  const json::Value failed = explain("ACME DES:PAYROLL ID:9", "100");
  EXPECT_EQ(failed["source"], "parse_only");
  EXPECT_EQ(failed["explanation"], failed["clean_summary"]);
  ASSERT_TRUE(failed["error"].is_string());
  EXPECT_NE(failed["error"].get<std::string>().find("500"), std::string::npos) << failed.dump();
}

TEST_F(QuestionCommands, CapitalisedAnthropicTakesTheOtherTransport) {
  model_.configure("Anthropic");
  model_.reply("unused");
  // Both spellings of the proxy variable point at a loopback port, to hold this transport's
  // request on the machine. The count of 0 below shows that the fake provider was not contacted.
  const test::RunResult r = invoke("teller_explain_transaction", {{"description", "ACME DES:PAYROLL ID:9"}, {"amount", "1"}},
                                   {{"https_proxy", "http://127.0.0.1:9"}, {"HTTPS_PROXY", "http://127.0.0.1:9"}});
  // The exit code stays 0, because a lost model call only changes the source and adds an error
  // text.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json::Value out = json::parse(r.out).value_or(json::Value());
  EXPECT_EQ(out["source"], "parse_only");
  EXPECT_TRUE(out["error"].is_string());
  EXPECT_EQ(model_.request_count(), 0u);
}

}  // namespace
}  // namespace kiru::questions
