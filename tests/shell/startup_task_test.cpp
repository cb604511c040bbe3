// The start-up task against the fake cloud, its relay-log line, and the hourly
// timer against the fake bank.
#include "shell/startup_task.h"
#include "shell/startup_task_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bank/records.h"
#include "cloud/client.h"
#include "cloud/cloud_state.h"
#include "cloud/session_files.h"
#include "common/base64.h"
#include "common/log.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_teller.h"
#include "fakes/test_certs.h"
#include "platform/protect.h"
#include "relay/relay_log.h"
#include "relay/relay_state.h"
#include "store/store_error.h"
#include "support/env.h"
#include "support/scratch_home.h"
#include "vault/vault_store.h"

namespace kiru::shell {
namespace {

namespace fs = std::filesystem;
using fakes::FakeResponse;

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference check fs::exists as well.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every event the application sent, in order.
struct EventLog {
  // Guards events, because the application may send from a thread other than the test's.
  std::mutex mu;
  std::vector<std::pair<std::string, json::Value>> events;
  // Returns a copy made under the lock, so callers can walk through it while further events
  // arrive.
  std::vector<std::pair<std::string, json::Value>> all() {
    std::lock_guard lock(mu);
    return events;
  }
  size_t count(std::string_view name) {
    size_t n = 0;
    for (const auto& e : all()) n += e.first == name;
    return n;
  }
};

// 2024-05-01 09:30:00 in America/New_York (EDT).
const time::SysTime FIXED_NOW = time::from_unix_seconds(1714570200);

// Runs the real start-up check against a fake cloud, with the scheduler and timer replaced by
// entries in order_. Tests usually sign in first, script the fake's replies, then call run() and
// look at the session, the file, the relay task and the events. Member order matters: what later
// members need is declared before them.
class StartupTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.add_event_sink([this](std::string_view name, const json::Value& payload) {
      // The check must have let go of the session before it tells the page.
      bool free = false;
      if (name == "auth_ready") {
        // The probe runs on a thread of its own, because a thread must not call try_lock on a
        // std::mutex it already holds. If the check still held the session's mutex, the probe
        // would fail and free would stay false. The join makes the result ready before it is used.
        std::thread([&] {
          free = cloud_->mutex.try_lock();
          if (free) cloud_->mutex.unlock();
        }).join();
      }
      std::lock_guard lock(events_.mu);
      events_.events.emplace_back(std::string(name), payload);
      if (name == "auth_ready") unlocked_at_auth_ready_ = free;
    });
    settings_.now = [] { return FIXED_NOW; };
    settings_.start_scheduler = [this] { order_.push_back("scheduler"); };
    // The replacement only notes that it was called and in which place; no timer thread is started
    // that could outlive the test.
    settings_.start_timer = [this](const commands::AppHandle&, const StartupSettings&) {
      order_.push_back("timer");
    };
    fresh_home();
  }
  void TearDown() override {
    // The relay task has to end before its HOME is removed, or it could go on working with files
    // that are gone.
    stop_relay();
    home_.reset();
  }

  // A new scratch HOME and new states, for each case of a table.
  void fresh_home() {
    // relay_ is still null on the first call from SetUp. Later calls must stop the old task before
    // its state is replaced.
    if (relay_) stop_relay();
    // The old home goes before the new one is made, so the two never overlap.
    home_.reset();
    home_.emplace();
    fs::create_directories(home_->data_dir());
    cloud_ = std::make_shared<cloud::CloudState>();
    relay_ = std::make_shared<relay::RelayState>();
    events_.events.clear();
    order_.clear();
    unlocked_at_auth_ready_ = false;
  }
  void stop_relay() {
    // The task is part of the state guarded by this mutex, so it is stopped under the lock.
    std::lock_guard lock(relay_->mutex);
    relay::stop_relay_task(relay_->task);
  }
  fs::path data_dir() const { return home_->data_dir(); }

  // A signed-in session of the fake cloud's account, written to "auth.json".
  void sign_in(bool mobile) {
    cloud::CloudSession& s = cloud_->session;
    s.cloud_client = cloud::build_cloud_client();
    ASSERT_TRUE(s.cloud_client);
    s.logged_in = true;
    s.auth_token = "access-1";
    s.refresh_token = "refresh-1";
    // The id "old" marks the record from before the check: if it is still there afterwards, the
    // cloud's answer was not taken over.
    s.account_info = json::Value{{"id", "old"}};
    s.mobile_enabled = mobile;
    // Memory and file agree from here on. A test that changes the session afterwards changes
    // memory only, which lets it see whether the check wrote the file again.
    cloud::persist_auth_state(s);
    ASSERT_TRUE(fs::exists(auth_file()));
  }
  fs::path auth_file() const { return data_dir() / "auth.json"; }
  // The JSON inside the protected "auth.json".
  json::Value auth_file_json() const {
    auto inner = cloud::unprotect_file_text(file_bytes(auth_file()));
    // Failures are returned as a JSON string, so a failed comparison prints the reason.
    if (!inner) return json::Value("unreadable: " + inner.error());
    return json::parse(*inner).value_or(json::Value("not JSON"));
  }
  void run() { check_session_on_startup(app_, cloud_, relay_, settings_); }

  // Log lines carry local time, so the zone is fixed: 13:30 UTC is written as 09:30:00.
  test::EnvVar tz_{"TZ", "America/New_York"};
  fakes::TrustTestCa trust_;
  fakes::FakeCloud fake_;
  // Needs the address of fake_ and must therefore be declared after it, since members are
  // initialised in the order of their declaration.
  test::EnvVar auth_env_{"KIRU_CLOUD_AUTH_URL", fake_.auth_url().c_str()};
  std::optional<test::ScratchHome> home_;
  commands::AppHandle app_;
  std::shared_ptr<cloud::CloudState> cloud_;
  std::shared_ptr<relay::RelayState> relay_;
  StartupSettings settings_;
  EventLog events_;
  bool unlocked_at_auth_ready_ = false;
  std::vector<std::string> order_;
};

TEST_F(StartupTaskTest, SessionCheckAnswersTable) {
  // What the check did to "auth.json": Kept means the same bytes as before, Rewritten means saved
  // with the new account and token, Gone means deleted.
  enum class File { Kept, Rewritten, Gone };
  struct Case {
    const char* what;
    bool logged_in;
    bool token;
    // If this or refresh is left empty, the fake answers in its own way: the first with the
    // account u1, the second with the token access-2.
    std::optional<FakeResponse> me;       // scripted "/auth/me"
    std::optional<FakeResponse> refresh;  // scripted "/auth/refresh"
    bool unreachable;
    std::vector<std::string> lines;   // logged, in this order
    std::vector<std::string> absent;  // not logged
    size_t requests;                  // to "/auth/me"
    bool kept_signed_in;
    std::optional<std::string> token_after;
    std::optional<json::Value> account_after;
    File file;
  };
  const json::Value fake_record = {{"email", "a@x"}, {"id", "u1"}};
  const json::Value old_record = {{"id", "old"}};
  const std::string refresh_failed = "[Cloud] refresh failed, clearing session";
  // The rows differ in what makes the check give up a session. An unreachable cloud or a 200 reply
  // that is not JSON leaves the user signed in with the old record. An error status leads to one
  // refresh, and if that fails too the token, the account and the file go. After a refresh that
  // works, the account is asked for again, hence two requests. Only a failed refresh after a 401
  // logs that the session is cleared.
  const std::vector<Case> cases = {
      {"flag false", false, true, {}, {}, false, {}, {"[Cloud]"}, 0, false, "access-1", old_record,
       File::Kept},
      {"no token", true, false, {}, {}, false, {}, {"[Cloud]"}, 0, false, std::nullopt, old_record,
       File::Kept},
      {"unreachable", true, true, {}, {}, true,
       {"[Cloud] couldn't verify token (offline?): error sending request for url ("}, {}, 0, true,
       "access-1", old_record, File::Kept},
      {"200 JSON", true, true, {}, {}, false, {"[Cloud] persisted session verified OK"}, {}, 1, true,
       "access-1", fake_record, File::Rewritten},
      {"200 not JSON", true, true, FakeResponse::text(200, "<html>"), {}, false, {},
       {"[Cloud]"}, 1, true, "access-1", old_record, File::Kept},
      {"401, refresh fails", true, true, FakeResponse::json(401, "{}"), FakeResponse::json(401, "{}"),
       false, {"[Cloud] persisted token expired (401), attempting refresh", refresh_failed}, {}, 1,
       false, std::nullopt, std::nullopt, File::Gone},
      {"500, refresh fails", true, true, FakeResponse::json(500, "{}"), FakeResponse::json(500, "{}"),
       false, {"[Cloud] persisted token invalid (500 Internal Server Error), attempting refresh"},
       {refresh_failed}, 1, false, std::nullopt, std::nullopt, File::Gone},
      {"599, refresh fails", true, true, FakeResponse::json(599, "{}"), FakeResponse::json(401, "{}"),
       false, {"[Cloud] persisted token invalid (599 <unknown status code>), attempting refresh"},
       {refresh_failed}, 1, false, std::nullopt, std::nullopt, File::Gone},
      {"401, refresh works", true, true, FakeResponse::json(401, "{}"), {}, false,
       {"[Cloud] persisted token expired (401), attempting refresh"}, {refresh_failed}, 2, true,
       "access-2", fake_record, File::Rewritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_home();
    sign_in(/*mobile=*/true);
    // Changed in memory only, after sign_in has written the file. The rows that expect no request
    // can then show that the file is left as it was.
    cloud_->session.logged_in = c.logged_in;
    if (!c.token) cloud_->session.auth_token.reset();
    const std::string file_before = file_bytes(auth_file());
    // Drops requests of earlier rows, as the fake serves the whole table and the count below is
    // per row.
    fake_.clear_log();
    if (c.me) fake_.script("GET", "/auth/me", *c.me);
    if (c.refresh) fake_.script("POST", "/auth/refresh", *c.refresh);
    std::optional<test::EnvVar> offline;
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails at
    // once without waiting for a timeout.
    if (c.unreachable) offline.emplace("KIRU_CLOUD_AUTH_URL", "https://127.0.0.1:1");

    log::Capture cap;
    run();

    // from only moves forward, so a wanted text must stand in the line where the last one was
    // found or in a later one. A text that is missing takes from to the end, and the ones after it
    // are then reported too.
    size_t from = 0;
    const auto lines = cap.lines();
    for (const std::string& want : c.lines) {
      while (from < lines.size() && lines[from].message.find(want) == std::string::npos) ++from;
      EXPECT_LT(from, lines.size()) << "missing or out of order: " << want;
    }
    for (const std::string& not_wanted : c.absent) EXPECT_FALSE(cap.contains(not_wanted)) << not_wanted;
    EXPECT_EQ(fake_.requests_to("/auth/me").size(), c.requests);

    const cloud::CloudSession& s = cloud_->session;
    EXPECT_EQ(s.logged_in, c.kept_signed_in);
    EXPECT_EQ(s.auth_token, c.token_after);
    EXPECT_EQ(s.account_info, c.account_after);
    switch (c.file) {
      case File::Kept:
        EXPECT_EQ(file_bytes(auth_file()), file_before);
        break;
      case File::Rewritten: {
        json::Value saved = auth_file_json();
        EXPECT_EQ(saved["account_info"], *c.account_after) << json::dump(saved);
        EXPECT_EQ(saved["auth_token"], *c.token_after) << json::dump(saved);
        break;
      }
      case File::Gone:
        EXPECT_FALSE(fs::exists(auth_file()));
        break;
    }
    // The relay runs only with a token left.
    {
      std::lock_guard lock(relay_->mutex);
      // The token decides, not logged_in: in the "flag false" row the user counts as signed out,
      // yet the token is left and the relay starts.
      EXPECT_EQ(relay_->task.has_value(), c.token_after.has_value());
    }
    // Whatever the outcome of the check, the page is told exactly once, and the scheduler and
    // timer start in this order. Otherwise a failed check would leave the page waiting.
    EXPECT_EQ(events_.count("auth_ready"), 1u);
    EXPECT_TRUE(unlocked_at_auth_ready_);
    EXPECT_EQ(order_, (std::vector<std::string>{"scheduler", "timer"}));
  }
}

TEST_F(StartupTaskTest, ACloudCommandMeanwhileWaitsForTheCheck) {
  sign_in(false);
  FakeResponse slow = FakeResponse::json(200, R"({"id":"late"})");
  // The delay keeps the request open long enough for the test thread to ask for the mutex while
  // the check is still waiting for the reply.
  slow.delay = std::chrono::milliseconds(400);
  fake_.script("GET", "/auth/me", slow);
  std::thread check([&] { run(); });
  while (fake_.requests_to("/auth/me").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  json::Value seen;
  {
    // The loop above has seen the request arrive, so the check is under way and holds the mutex.
    // The lock is granted only when it is done, and the account read is "late". A check that let
    // go during the request would show "old" here.
    std::lock_guard lock(cloud_->mutex);  // as a cloud command takes it
    seen = cloud_->session.account_info.value_or(json::Value());
  }
  check.join();
  EXPECT_EQ(seen, (json::Value{{"id", "late"}}));
}

TEST_F(StartupTaskTest, StartUpLineIsAppendedUntrimmedOrCreated) {
  const fs::path log_path = relay::relay_debug_log_path();
  const std::string big(600 * 1024, 'x');
  const std::string line = "[2024-05-01 09:30:00] mobile_enabled=true, has_token=false\n";
  // The 600 KiB log shows that the line is added without cutting a large file, so the expected
  // content is the full old text plus one line. The second round removes the file and expects just
  // the line.
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "600 KiB log" : "no log");
    fs::remove(log_path);
    if (existing) std::ofstream(log_path, std::ios::binary) << big;
    // Set directly on a session that was never signed in, so there is no token. The line says so,
    // and the relay stays off although phone access is on.
    cloud_->session.mobile_enabled = true;  // phone access on, signed out
    order_.clear();
    run();
    EXPECT_EQ(file_bytes(log_path), (existing ? big : "") + line);
    struct stat st{};
    ASSERT_EQ(::stat(log_path.c_str(), &st), 0);
    // The mode is checked only for a file the application created; the existing log was made by
    // the test with the default mode.
    if (!existing) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::lock_guard lock(relay_->mutex);
    EXPECT_FALSE(relay_->task.has_value());
    EXPECT_EQ(order_, (std::vector<std::string>{"scheduler", "timer"}));
  }
}

TEST_F(StartupTaskTest, PhoneAccessWithATokenStartsTheRelay) {
  sign_in(/*mobile=*/true);
  run();
  // Searched for instead of compared with the whole file, because the relay that has just started
  // may add lines of its own.
  EXPECT_NE(file_bytes(relay::relay_debug_log_path())
                .find("[2024-05-01 09:30:00] mobile_enabled=true, has_token=true\n"),
            std::string::npos);
  std::lock_guard lock(relay_->mutex);
  EXPECT_TRUE(relay_->task.has_value());
  EXPECT_TRUE(fs::exists(relay::relay_token_path()));
}

// ---- the hourly timer

class HourlyTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.add_event_sink([this](std::string_view name, const json::Value& payload) {
      std::lock_guard lock(events_.mu);
      events_.events.emplace_back(std::string(name), payload);
    });
    fresh_home();
  }
  void TearDown() override { home_.reset(); }

  // A new scratch HOME (empty store) holding the test client certificate and key.
  void fresh_home() {
    home_.reset();
    home_.emplace();
    fs::create_directories(home_->data_dir());
    events_.events.clear();
    const auto& pki = fakes::TestPki::shared();
    // The certificate is stored as base64, while the private key is first protected and then
    // encoded. The entries are written to the vault under HOME, so this has to follow the creation
    // of the new home.
    ASSERT_TRUE(vault::vault_entry_set(bank::KEY_CERT_PEM, base64::encode(pki.client.cert_pem)));
    ASSERT_TRUE(vault::vault_entry_set(
        bank::KEY_KEY_PEM, base64::encode(*platform::dpapi_protect(pki.client.key_pem))));
  }

  // An enrollment of these accounts; a token of nullopt does not decrypt.
  static json::Value enrollment(const std::string& id, std::optional<std::string> token,
                                const std::vector<std::string>& accounts) {
    std::string blob = token ? *platform::dpapi_protect(*token) : std::string("not a protected blob");
    json::Value list = json::Value::array();
    for (const auto& a : accounts) list.push_back({{"id", a}, {"name", a}});
    return {{"enrollment_id", id},
            {"institution_name", "Bank"},
            {"access_token_encrypted", base64::encode(blob)},
            {"accounts", list}};
  }
  void enroll(const std::vector<json::Value>& list) { ASSERT_TRUE(bank::save_enrollments(list)); }

  std::vector<json::Value> refreshed() {
    std::vector<json::Value> out;
    for (const auto& [name, payload] : events_.all()) {
      // Other events are passed over, so the tests count only the messages that tell the page
      // about new bank data.
      if (name == "teller_data_refreshed") out.push_back(payload);
    }
    return out;
  }

  fakes::FakeTellerServer teller_;
  std::optional<test::ScratchHome> home_;
  commands::AppHandle app_;
  EventLog events_;
  StartupSettings settings_;
};

TEST_F(HourlyTimerTest, CycleTable) {
  // An enrollment: id, token (none: one that does not decrypt), accounts.
  struct Enrollment {
    std::string id;
    std::optional<std::string> token;
    std::vector<std::string> accounts;
  };
  struct Case {
    const char* what;
    std::vector<Enrollment> enrollments;
    std::vector<std::string> lines;
    // The value expected as new_count in the event. Empty differs from 0: with no account to sync,
    // no event is sent at all.
    std::optional<uint64_t> new_count;  // none: no event
    std::vector<std::string> not_requested;
  };
  const std::string start = "[Timer] Hourly Teller sync starting";
  // Account a1 has three transactions and a2 answers 500. The failure of a2 gets its own line and
  // the cycle still completes with the 3 from a1. An enrollment whose token cannot be decrypted is
  // passed over without a [Timer] line or a request for its account, and the next enrollment is
  // still synced.
  const std::vector<Case> cases = {
      {"no enrollments", {}, {start}, std::nullopt, {}},
      {"enrollment without accounts", {{"e1", "tok", {}}}, {start}, std::nullopt, {}},
      {"one account failing",
       {{"e1", "tok", {"a1", "a2"}}},
       {start, "[Timer] Failed to sync a2: ", "[Timer] Hourly sync complete: 3 new transactions"},
       3,
       {}},
      {"token that does not decrypt",
       {{"e0", std::nullopt, {"a3"}}, {"e1", "tok", {"a1"}}},
       {start, "[Timer] Hourly sync complete: 3 new transactions"},
       3,
       {"/accounts/a3/transactions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty store for each row makes the three transactions of a1 new again; with the store
    // kept, the later rows would count 0.
    fresh_home();
    std::vector<json::Value> list;
    for (const Enrollment& e : c.enrollments) list.push_back(enrollment(e.id, e.token, e.accounts));
    enroll(list);
    teller_.serve_transactions("a1", 3);
    teller_.server().on("GET", "/accounts/a2/transactions", FakeResponse::json(500, "{}"));
    // Forgets the requests of earlier rows, so the search for unwanted paths below covers this
    // cycle only.
    teller_.server().clear_records();
    log::Capture cap;
    run_hourly_sync_cycle(app_, settings_);

    std::vector<std::string> timer_lines;
    for (const auto& l : cap.lines()) {
      if (l.message.starts_with("[Timer]")) timer_lines.push_back(l.message);
    }
    ASSERT_EQ(timer_lines.size(), c.lines.size()) << fmt::format("{}", fmt::join(timer_lines, "\n"));
    // Only the beginning is compared, because the text after "Failed to sync a2: " comes from the
    // failed request and is not pinned here.
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_TRUE(timer_lines[i].starts_with(c.lines[i]));
    auto got = refreshed();
    if (c.new_count) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], (json::Value{{"new_count", *c.new_count}}));
    } else {
      EXPECT_TRUE(got.empty());
    }
    for (const auto& r : teller_.server().requests()) {
      for (const auto& path : c.not_requested) EXPECT_NE(r.path, path);
    }
  }
}

TEST_F(HourlyTimerTest, NothingNewAndTheNotificationOutcome) {
  struct Case {
    const char* what;
    // What the replaced notification check returns; a failure here is an error value, while thrown
    // covers the same step ending in an exception.
    Result<json::Value> checked;
    std::optional<std::string> line;  // after the completion line
    std::optional<std::string> thrown = std::nullopt;  // the check throws this store error
  };
  // Only a numeric count above zero gets a line: 0 and the string "3" are both passed over in
  // silence. A returned error and a thrown StoreError are logged in the same form, and neither
  // spoils the sync that went before.
  const std::vector<Case> cases = {
      {"none sent", json::Value{{"notifications_sent", 0}}, std::nullopt},
      {"three sent", json::Value{{"notifications_sent", 3}},
       "[Timer] Sent 3 notifications after hourly sync"},
      {"count not a number", json::Value{{"notifications_sent", "3"}}, std::nullopt},
      {"check fails", fail("store locked"), "[Timer] Notification check failed: store locked"},
      {"check throws a store error", json::Value::object(),
       "[Timer] Notification check failed: database disk image is malformed",
       "database disk image is malformed"},
  };
  enroll({enrollment("e1", "tok", {"a1"})});
  // The account exists but has nothing new. Unlike the rows without accounts in CycleTable, this
  // still sends the event, with new_count 0.
  teller_.serve_transactions("a1", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.events.clear();
    int checks = 0;
    // The lambda refers to the loop's locals, which is valid because the cycle runs on this thread
    // and ends within the same round. It is set anew in each round.
    settings_.check_notifications = [&](const commands::AppHandle&) {
      ++checks;
      if (c.thrown) throw store::StoreError(*c.thrown);
      return c.checked;
    };
    log::Capture cap;
    run_hourly_sync_cycle(app_, settings_);
    std::vector<std::string> timer_lines;
    for (const auto& l : cap.lines()) {
      if (l.message.starts_with("[Timer]")) timer_lines.push_back(l.message);
    }
    std::vector<std::string> want = {"[Timer] Hourly Teller sync starting",
                                     "[Timer] Hourly sync complete: 0 new transactions"};
    if (c.line) want.push_back(*c.line);
    EXPECT_EQ(timer_lines, want);
    EXPECT_EQ(refreshed(), (std::vector<json::Value>{{{"new_count", 0}}}));
    EXPECT_EQ(checks, 1);
  }
}

TEST_F(HourlyTimerTest, WaitsAPeriodBeforeEveryCycleAndOutlivesAFailingOne) {
  std::vector<std::string> order;
  std::mutex mu;
  settings_.period = std::chrono::seconds(3600);
  // Stands in for the real wait and returns false to end the timer. After the three waits order
  // holds 1, 3 and 5 entries, so the third one stops it and two cycles have run. No real time
  // passes, and the period handed over is still checked.
  settings_.sleep = [&](std::stop_token, std::chrono::nanoseconds period) {
    std::lock_guard lock(mu);
    EXPECT_EQ(period, std::chrono::seconds(3600));
    order.push_back("wait");
    return order.size() < 5;  // three cycles, then stop
  };
  int cycles = 0;
  settings_.load_enrollments = [&]() -> Result<std::vector<bank::TellerEnrollment>> {
    std::lock_guard lock(mu);
    order.push_back("cycle");
    // The first cycle throws, and the second must still take place: an exception that left the
    // loop would end the timer for good.
    if (++cycles == 1) throw std::runtime_error("disk on fire");
    return std::vector<bank::TellerEnrollment>{};
  };
  log::Capture cap;
  std::jthread timer([&](std::stop_token stop) { hourly_sync_timer(stop, app_, settings_); });
  // The loop ends by itself through the sleep replacement. The join is needed before order and the
  // captured lines are read.
  timer.join();
  EXPECT_EQ(order, (std::vector<std::string>{"wait", "cycle", "wait", "cycle", "wait"}));
  bool failed_line = false;
  for (const auto& l : cap.lines()) {
    if (l.message == "[Timer] Hourly sync cycle failed: disk on fire") {
      failed_line = l.level == log::Level::Error;
    }
  }
  EXPECT_TRUE(failed_line);
  // Both cycles logged their start, including the one that failed, so the line is written before
  // the enrollments are loaded.
  EXPECT_EQ(cap.count("[Timer] Hourly Teller sync starting"), 2u);
}

TEST_F(HourlyTimerTest, StopsDuringTheWaitWithoutACycle) {
  std::atomic<int> cycles{0};
  // sleep is not replaced in this test, so the timer uses its real wait. With a period of an hour,
  // the test would hang at the join if a stop request did not interrupt it.
  settings_.period = std::chrono::hours(1);
  settings_.load_enrollments = [&]() -> Result<std::vector<bank::TellerEnrollment>> {
    ++cycles;
    return std::vector<bank::TellerEnrollment>{};
  };
  {
    std::jthread timer([&](std::stop_token stop) { hourly_sync_timer(stop, app_, settings_); });
    // Gives the thread time to enter its wait. The jthread's destructor then asks it to stop and
    // joins it, so cycles has its final value when it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }  // stop requested and joined: the real wait ends at once
  EXPECT_EQ(cycles.load(), 0);
}

}  // namespace
}  // namespace kiru::shell
