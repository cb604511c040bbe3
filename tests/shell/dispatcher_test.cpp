/*
 * Puts calls through the dispatcher and compares the answer's ok flag and text with what is
 * expected. Many tests build an offline application, pick a Registry and let the support helper
 * wait for the answer; others build a Call by hand to see what happens before an answer, or
 * without one. The echo registry shows how arguments were converted, while small local handlers
 * block, throw, fail or record what they receive. Those handlers are plain functions passed as
 * template arguments, so they report through globals. A test reads these only after its answer has
 * come, since a handler can run on another thread.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/cloud_state.h"
#include "relay/relay_state.h"
#include "shell/command_registrations.h"
#include "shell/dispatch_cases.h"
#include "shell/offline_setup.h"
#include "shell/shell_commands.h"
#include "shell/shell_test_support.h"

namespace kiru::shell {
namespace {

using namespace commands;

using testing::Expect;

json::Value to_json(const ArgValue& v) {
  // The visitor is instantiated once per alternative of the variant, so the branch has to be
  // chosen at compile time with if constexpr. An alternative added to ArgValue works without a
  // change as long as json::Value can be built from it.
  return std::visit(
      [](const auto& x) -> json::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          return json::Value(x);
        }
      },
      v);
}

// Answers with the arguments it received: {key: value} for each one given.
Result<std::string> echo(Invocation& inv) {
  json::Value out = json::Value::object();
  // inv.args runs parallel to the command's argument specs, so i has to advance for each spec,
  // also when the value is absent. If only present values were counted, every later key would get
  // its neighbour's value.
  size_t i = 0;
  for (const ArgSpec& arg : inv.spec.arguments()) {
    const ArgValue& v = inv.args[i++];
    // An absent argument is left out of the object rather than written as null, so an expected
    // text can tell which arguments were set.
    if (!std::holds_alternative<std::monostate>(v)) out[std::string(arg.key)] = to_json(v);
  }
  return json::dump(out);
}

// The shell's real handlers; every other command echoes its arguments.
const Registry& echo_registry() {
  // The function-local static is built on the first call and then shared by the tests, which get
  // it as const and so cannot add handlers to it. Tests that need their own handlers build a
  // separate Registry.
  static const Registry r = [] {
    Registry reg(&echo);
    register_shell_commands(reg);
    return reg;
  }();
  return r;
}

// The setup reads the environment of the moment, so a test that overrides HOME or other variables
// must do so before calling this.
AppHandle ready_app() {
  AppHandle app;
  run_offline_setup(app);
  return app;
}

class DispatchCaseTest : public ::testing::TestWithParam<testing::DispatchCase> {};

TEST_P(DispatchCaseTest, AnswersAsSpecified) {
  const testing::DispatchCase& c = GetParam();
  // The order of these locals matters: HOME and the case's variables are in place before the
  // application is set up, and destruction in reverse order takes the application away first and
  // the home last.
  testing::ShellHome home;
  // The overrides are held by pointer so that growth of the vector moves only pointers, never an
  // EnvVar itself.
  std::vector<std::unique_ptr<test::EnvVar>> env;
  for (const auto& [name, value] : c.env) {
    env.push_back(std::make_unique<test::EnvVar>(name, value));
  }
  AppHandle app = ready_app();
  Answer a = testing::call_command(app, echo_registry(), c.name, c.args_json);
  // Resolved and Accepted are checked alike: both need an ok answer with exactly the given text.
  // Rejected compares the text just as strictly, so a changed error wording fails the case.
  switch (c.expect) {
    case Expect::Resolved:
    case Expect::Accepted:
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text, c.text);
      break;
    case Expect::Rejected:
      EXPECT_FALSE(a.ok) << a.text;
      EXPECT_EQ(a.text, c.text);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchCaseTest, ::testing::ValuesIn(testing::dispatch_cases()),
                         [](const auto& info) {
                           // googletest accepts only letters, digits and underscores in a
                           // parameter name and needs the names to be unique. A label such as
                           // "null, optional" becomes "null__optional", so two labels that differ
                           // only in punctuation would clash.
                           std::string n;
                           for (char ch : std::string(info.param.label)) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold for non-ASCII bytes.
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return n;
                         });

// Names are matched with their case: "vault_get" is a command, "Vault_get" is not. A declined call
// must keep its name, payload and responder, because the caller still has to answer it.
TEST(Dispatcher, UnknownNameIsDeclinedAndTheCallLeftWhole) {
  AppHandle app = ready_app();
  bool answered = false;
  Call call{"Vault_get", json::Value{{"field_path", "a"}},
            Responder([&](Answer) { answered = true; })};
  // std::move is only a cast here; the call keeps its contents because the dispatcher returns
  // false before taking anything out of it. The checks below depend on that.
  EXPECT_FALSE(dispatch_command(app, std::move(call)));
  EXPECT_EQ(call.name, "Vault_get");  // NOLINT: the dispatcher declined it
  EXPECT_TRUE(std::holds_alternative<json::Value>(call.payload));
  EXPECT_FALSE(call.responder.answered());
  EXPECT_FALSE(answered);
  // The untouched responder still works, so the host can reject the call itself with the usual
  // not-found text.
  call.responder.reject(command_not_found(call.name));
  EXPECT_TRUE(answered);
}

// A payload of raw bytes has no keys to look up, so a command with a named argument is rejected
// before its handler runs, and the error names the first key it wanted.
TEST(Dispatcher, BytesPayloadRejectedForANamedArgument) {
  AppHandle app = ready_app();
  Answer a = testing::call_payload(app, echo_registry(), "vault_get", Payload(Bytes{1, 2, 3}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text,
            "command vault_get expected a value for key field_path but the IPC call used a "
            "bytes payload");
  // A command without arguments never looks at the payload.
  Answer ready = testing::call_payload(app, echo_registry(), "is_backend_ready", Payload(Bytes{}));
  EXPECT_TRUE(ready.ok);
  EXPECT_EQ(ready.text, "true");
}

TEST(Dispatcher, SynchronousCommandsAnswerWithinTheCall) {
  AppHandle app = ready_app();
  for (const char* name : {"is_backend_ready", "get_backend_url"}) {
    std::optional<Answer> got;
    // The responder writes to a local through a reference, which is valid only because these
    // commands answer before dispatch_command returns. A command that runs as a task would need
    // shared state, as in DispatchReturnsBeforeATaskFinishes.
    Call call{name, json::Value::object(), Responder([&](Answer a) { got = std::move(a); })};
    ASSERT_TRUE(dispatch_command(app, std::move(call)));
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_TRUE(got->ok) << name;
  }
}

TEST(Dispatcher, UnbuiltCommandsSayNotBuiltYetAfterTakingArguments) {
  // An empty registry leaves each command on the placeholder. The two calls show the order of
  // work: with account_id given the placeholder answers, without it the missing key is reported
  // and the placeholder is not reached.
  Registry unbuilt;
  AppHandle app = ready_app();
  Answer a = testing::call_command(app, unbuilt, "teller_get_balance", R"({"account_id":"x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "teller_get_balance is not built yet");
  Answer bad = testing::call_command(app, unbuilt, "teller_get_balance", "{}");
  EXPECT_EQ(bad.text, "command teller_get_balance missing required key account_id");
}

TEST(Dispatcher, EveryNameInTheTableIsAnswered) {
  AppHandle app = ready_app();
  for (const CommandSpec& spec : COMMANDS) {
    std::string name(spec.name);
    Answer a = testing::call_command(app, echo_registry(), name, "{}");
    // With "{}" a command may succeed or fail; what counts is that it is found and answers at all.
    // The second text compared is the one call_payload gives when its 30 second wait runs out.
    EXPECT_NE(a.text, command_not_found(spec.name)) << spec.name;
    EXPECT_NE(a.text, "test: no answer within 30 s") << spec.name;
    // Arguments are checked in table order, so with an empty object a required first argument is
    // the one named in the error. If the first argument is optional, nothing more is asserted
    // about the text.
    if (spec.arg_count > 0 && spec.args[0].required) {
      EXPECT_EQ(a.text, fmt::format("command {} missing required key {}", spec.name,
                                    spec.args[0].key));
    }
  }
}

// Waits for a second caller; both return only when both have arrived.
std::mutex g_meet_mutex;
std::condition_variable g_meet_cv;
// Counts arrivals over the whole process and is not reset. Another test that uses meet_handler has
// to set it back to 0 first, or its calls would pass without meeting.
int g_meet_count = 0;

Result<json::Value> meet_handler() {
  std::unique_lock lock(g_meet_mutex);
  ++g_meet_count;
  g_meet_cv.notify_all();
  // The predicate is tested before sleeping, so the second caller passes straight through while
  // its notify wakes the first. wait_for gives up the mutex while it sleeps, without which the
  // second caller could not get in. Ten seconds is less than the helper's 30, so a dispatcher that
  // ran calls one after the other shows up as "ran alone" and not as a timeout.
  if (!g_meet_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_meet_count >= 2; })) {
    return fail("ran alone");
  }
  return json::Value("met");
}

// Answers only once the test releases it.
std::atomic<bool> g_release{false};
// Runs without a time limit of its own, so a test that dispatches it has to set g_release or the
// task never ends.
Result<json::Value> released_handler() {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return json::Value(1);
}

Result<json::Value> throwing_handler() { throw std::runtime_error("boom"); }

Result<json::Value> failing_chat(std::string) {
  return fail("No transaction data available. Sync your bank accounts first.");
}

TEST(Dispatcher, TwoCallsRunAsTwoTasksAndAreAnsweredIndependently) {
  Registry r;
  r.set<"teller_get_dashboard", &meet_handler>();
  AppHandle app = ready_app();
  // call_command blocks until its answer is there, so each call needs its own thread; made in
  // sequence, the first would wait for a partner that had not been sent.
  auto first = std::async(std::launch::async, [&] {
    return testing::call_command(app, r, "teller_get_dashboard", "{}");
  });
  auto second = std::async(std::launch::async, [&] {
    return testing::call_command(app, r, "teller_get_dashboard", "{}");
  });
  Answer a = first.get();
  Answer b = second.get();
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(b.ok) << b.text;
  EXPECT_EQ(a.text, "\"met\"");
}

TEST(Dispatcher, DispatchReturnsBeforeATaskFinishes) {
  Registry r;
  r.set<"teller_get_dashboard", &released_handler>();
  AppHandle app = ready_app();
  // The promise is shared with the responder, so it stays alive for a late answer even if a failed
  // assertion has already left the test.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call call{"teller_get_dashboard", json::Value::object(),
            Responder([promise](Answer a) { promise->set_value(std::move(a)); })};
  ASSERT_TRUE(dispatch_command(app, std::move(call), r));
  // The handler cannot have finished, as g_release is still false. A timeout therefore proves that
  // dispatch_command came back while the task was running.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  g_release = true;
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get().text, "1");
}

// The what() text of an exception becomes the rejection, with no prefix. The second call goes
// through the same registry, where is_backend_ready has no handler, so its placeholder text shows
// that dispatching still works after the throw.
TEST(Dispatcher, AHandlerThatThrowsRejectsWithItsText) {
  Registry r;
  r.set<"teller_get_accounts", &throwing_handler>();
  AppHandle app = ready_app();
  Answer a = testing::call_command(app, r, "teller_get_accounts", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "boom");
  // Other calls go on.
  Answer b = testing::call_command(app, r, "is_backend_ready", "{}");
  EXPECT_EQ(b.text, "is_backend_ready is not built yet");
}

TEST(Dispatcher, HandlerErrorTextReachesThePageUnchanged) {
  Registry r;
  r.set<"teller_chat", &failing_chat>();
  AppHandle app = ready_app();
  Answer a = testing::call_command(app, r, "teller_chat", R"({"query":"x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "No transaction data available. Sync your bank accounts first.");
}

// Typed handlers: the registry converts and passes arguments and states.
struct BillSeen {
  // record_bill fills this by position, so the order of the fields matters: the three strings
  // first, then amount, days and confidence. Swapping two strings would still compile and mix up
  // the values.
  std::string merchant_key, title, due_date;
  double expected_amount = 0;
  int64_t frequency_days = 0;
  double confidence = 0;
};
BillSeen g_bill;
// Takes one string by const reference and the others by value on purpose of coverage: the registry
// has to accept both parameter forms.
Result<json::Value> record_bill(std::string merchant_key, const std::string& title,
                                double expected_amount, std::string due_date,
                                int64_t frequency_days, double confidence) {
  g_bill = {std::move(merchant_key), title, std::move(due_date), expected_amount, frequency_days,
            confidence};
  return json::Value("recorded");
}

struct SearchSeen {
  std::optional<std::string> query, category, sort;
  std::optional<uint32_t> page;
  // Holds the address of the state the handler was given, so that the test can check it is the
  // application's own object and not a copy.
  cloud::CloudState* state = nullptr;
};
SearchSeen g_search;
Result<json::Value> record_search(std::optional<std::string> query,
                                  std::optional<std::string> category,
                                  const std::optional<std::string>& sort,
                                  std::optional<uint32_t> page, cloud::CloudState& state) {
  g_search = {std::move(query), std::move(category), sort, page, &state};
  return json::Value(nullptr);
}

cloud::CloudState* g_cloud_seen = nullptr;
relay::RelayState* g_relay_seen = nullptr;
Result<json::Ordered> record_states(cloud::CloudState& cloud, relay::RelayState& relay) {
  g_cloud_seen = &cloud;
  g_relay_seen = &relay;
  // The keys are inserted as z, then a, against alphabetical order, so a conversion to the sorting
  // json::Value on the way out would be visible in the text.
  json::Ordered record = json::Ordered::object();
  record["z"] = 1;
  record["a"] = 2;
  return record;
}

const AppHandle* g_app_seen = nullptr;
Result<json::Value> record_app(std::string provider_id, const AppHandle& app) {
  g_app_seen = &app;
  return json::Value(provider_id);
}

Result<json::Ordered> record_profile(json::Value profile) {
  json::Ordered out = json::Ordered::object();
  out["is_null"] = profile.is_null();
  return out;
}

TEST(Registry, TypedHandlersReceiveConvertedArgumentsAndStates) {
  Registry r;
  r.set<"bills_calendar_create_event", &record_bill>();
  r.set<"marketplace_search", &record_search>();
  r.set<"mobile_access_get_status", &record_states>();
  r.set<"oauth_start", &record_app>();
  r.set<"save_user_profile", &record_profile>();
  AppHandle app = ready_app();

  // expected_amount is sent as the integer 20 and has to arrive as the double 20.0, while
  // frequency_days stays an integer.
  Answer bill = testing::call_command(
      app, r, "bills_calendar_create_event",
      "{" + testing::BILL_ARGS + R"(,"expected_amount":20,"frequency_days":30})");
  EXPECT_EQ(bill.text, "\"recorded\"");
  EXPECT_EQ(g_bill.merchant_key, "netflix");
  EXPECT_EQ(g_bill.title, "Netflix");
  EXPECT_EQ(g_bill.expected_amount, 20.0);
  EXPECT_EQ(g_bill.frequency_days, 30);
  EXPECT_EQ(g_bill.due_date, "2024-05-01");
  EXPECT_DOUBLE_EQ(g_bill.confidence, 0.9);

  Answer none = testing::call_command(app, r, "marketplace_search", "{}");
  EXPECT_EQ(none.text, "null");
  EXPECT_FALSE(g_search.query || g_search.category || g_search.sort || g_search.page);
  EXPECT_EQ(g_search.state, &app.cloud_state());
  // An empty string counts as given, an explicit null counts as absent. The "state" key has no
  // effect: the CloudState parameter is filled from the application and not from the payload.
  testing::call_command(app, r, "marketplace_search",
                        R"({"query":"","page":null,"sort":"top","state":"ignored"})");
  EXPECT_EQ(g_search.query, "");
  EXPECT_FALSE(g_search.page.has_value());
  EXPECT_EQ(g_search.sort, "top");
  testing::call_command(app, r, "marketplace_search", R"({"page":7})");
  EXPECT_EQ(g_search.page, 7u);

  Answer states = testing::call_command(app, r, "mobile_access_get_status", "{}");
  EXPECT_EQ(states.text, R"({"z":1,"a":2})");  // a record keeps its declared order
  EXPECT_EQ(g_cloud_seen, &app.cloud_state());
  EXPECT_EQ(g_relay_seen, &app.relay_state());

  Answer oauth = testing::call_command(app, r, "oauth_start", R"({"provider_id":"gh"})");
  EXPECT_EQ(oauth.text, "\"gh\"");
  ASSERT_NE(g_app_seen, nullptr);

  // For a json::Value parameter an explicit null is passed on as a value, so the required key
  // counts as present and the handler sees is_null as true.
  EXPECT_EQ(testing::call_command(app, r, "save_user_profile", R"({"profile":null})").text,
            R"({"is_null":true})");
}

TEST(Registry, StartsWithEveryCommandOnThePlaceholder) {
  Registry r;
  for (size_t i = 0; i < COMMAND_COUNT; ++i) EXPECT_TRUE(r.is_placeholder(i));
  const Registry& program = default_registry();
  for (std::string_view name : {"is_backend_ready", "get_backend_url", "get_user_profile",
                                "save_user_profile", "open_external"}) {
    // The index is cast without a check, so a name listed here must exist in the command table.
    EXPECT_FALSE(program.is_placeholder(static_cast<size_t>(find_command_index(name)))) << name;
  }
}

// The program registers a handler for every command of the table, so none of them
// answers "not built yet".
TEST(Registry, TheProgramHandlesEveryCommand) {
  const Registry& program = default_registry();
  for (size_t i = 0; i < COMMAND_COUNT; ++i) EXPECT_FALSE(program.is_placeholder(i)) << COMMANDS[i].name;
}

// A function of its own because the commas inside the template arguments would split them into
// several arguments of the EXPECT_DEATH macro.
void register_twice() {
  Registry r;
  r.set<"is_backend_ready", &is_backend_ready>();
  r.set<"is_backend_ready", &is_backend_ready>();
}

// EXPECT_DEATH runs the call in a child process and needs both its end and the message on stderr.
// googletest runs suites whose name ends in DeathTest first, before other tests have started
// threads.
TEST(RegistryDeathTest, RegisteringOneCommandTwiceEndsTheProcess) {
  EXPECT_DEATH(register_twice(), "registered twice");
}

}  // namespace
}  // namespace kiru::shell
