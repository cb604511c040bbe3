/*
 * Runs the real program and checks the exit status, standard output and standard error of its
 * command line. The shared dispatcher cases go through a parameterized test, so that the command
 * line answers as the dispatcher does; the other tests cover what the command line adds, such as
 * name hints, log levels and usage errors, and a few effects outside the process. Status 0 stands
 * for a resolved call, 1 for a rejected one and 2 for a command line the program can't use. Tests
 * that invoke commands make their own Home, so saved state doesn't pass between them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/e2e_home.h"
#include "shell/dispatch_cases.h"
#include "shell/shell_test_support.h"
#include "support/run_kiru.h"

namespace kiru::e2e {
namespace {

using shell::testing::DispatchCase;
using test::EnvChanges;
using test::RunResult;
using test::run_kiru;
using shell::testing::Expect;

class InvokeCaseTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(InvokeCaseTest, AnswersAsTheDispatcherDoes) {
  const DispatchCase& c = GetParam();
  Home home;
  EnvChanges env = home.env();
  // Applied last, so a variable set by the case wins over the one from Home.
  for (const auto& [name, value] : c.env) env[name] = value;
  RunResult r = run_kiru({"invoke", c.name, c.args_json}, env);
  switch (c.expect) {
    case Expect::Resolved:
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, c.text + "\n");
      break;
    case Expect::Rejected: {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      // The rejection is the dispatcher's, word for word; the command line may add
      // one line of near command names after it.
      ASSERT_TRUE(r.err.starts_with(c.text + "\n")) << r.err;
      // The ASSERT above ends the test unless the rejection and its line feed are there, which
      // keeps this offset within the string.
      const std::string hint = r.err.substr(c.text.size() + 1);
      EXPECT_TRUE(hint.empty() || (hint.starts_with("Did you mean ") && hint.ends_with("?\n") &&
                                   hint.find('\n') == hint.size() - 1))
          << hint;
      break;
    }
    case Expect::Accepted:
      // Past argument taking: whatever the handler answers, it is not the dispatcher's
      // own rejection.
      EXPECT_FALSE(shell::testing::is_dispatcher_rejection(r.err)) << r.err;
      // Status 2 is kept for usage errors, so it would mean the call stopped before the handler.
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InvokeCaseTest,
                         ::testing::ValuesIn(shell::testing::dispatch_cases()),
                         [](const auto& info) {
                           std::string n;
                           for (char ch : std::string(info.param.label)) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, so labels such as a-b and a b would clash. The
                             // cast keeps isalnum defined for bytes above 127.
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return n;
                         });

TEST(Invoke, ArgumentsDefaultToAnEmptyObject) {
  Home home;
  RunResult r = run_kiru({"invoke", "is_backend_ready"}, home.env());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "true\n");
  // One command only: no start-up task, so no start-up line in the relay log.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "relay_debug.log"));
  RunResult missing = run_kiru({"invoke", "vault_get"}, home.env());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "command vault_get missing required key field_path\n");
}

TEST(Invoke, AnUnknownNameIsAnsweredWithTheNearestCommands) {
  Home home;
  struct Case {
    const char* name;
    const char* err;
  };
  // The rows mark the limits of the hint: a missing or changed letter, other letter case and a
  // missing teller_ prefix all find a name, and vault_xet ties between two. quantum_leap is near
  // nothing, and a plugin name refused by the ACL gets no hint.
  const Case cases[] = {
      {"teler_chat", "Command teler_chat not found\nDid you mean teller_chat?\n"},
      {"Teller_Chat", "Command Teller_Chat not found\nDid you mean teller_chat?\n"},
      {"vault_xet", "Command vault_xet not found\nDid you mean vault_get or vault_set?\n"},
      {"smart_analyze", "Command smart_analyze not found\nDid you mean teller_smart_analyze?\n"},
      {"quantum_leap", "Command quantum_leap not found\n"},
      {"plugin:nope|open", "Command plugin:nope|open not allowed by ACL\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_kiru({"invoke", c.name}, home.env());
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(Invoke, WritesWarningsAndErrorsOnlyUnlessKiruLogAsksForMore) {
  Home home;
  // The provider nobody is unknown, so its key is ignored with a warning while the save still
  // succeeds; this gives the loop a warning to look for.
  const std::string unknown_provider =
      R"({"config":{"tiers":{"balanced":{"provider":"anthropic"},"power":{"provider":"anthropic"}},"provider_keys":{"nobody":"k"}}})";
  struct Case {
    std::optional<std::string> level;
    bool info_shown;
    bool warning_shown;
  };
  // Unset and empty both act like warn; info adds the credentials message, and error hides the
  // warning as well.
  const Case cases[] = {{std::nullopt, false, true}, {"", false, true}, {"info", true, true},
                        {"warn", false, true}, {"error", false, false}};
  for (const Case& c : cases) {
    EnvChanges env = home.env();
    env["KIRU_LOG"] = c.level;
    const std::string label = c.level ? "KIRU_LOG=" + *c.level : "KIRU_LOG unset";
    RunResult cleared = run_kiru({"invoke", "teller_clear_credentials"}, env);
    EXPECT_EQ(cleared.exit_code, 0) << label << cleared.err;
    EXPECT_EQ(cleared.err.find("[Teller] Credentials cleared") != std::string::npos, c.info_shown)
        << label << "\n" << cleared.err;
    if (!c.info_shown) {
      EXPECT_EQ(cleared.err, "") << label;
    }
    RunResult saved = run_kiru({"invoke", "save_llm_config", unknown_provider}, env);
    EXPECT_EQ(saved.exit_code, 0) << label << saved.err;
    EXPECT_EQ(saved.err.find("[LLM] Ignoring unknown provider: nobody") != std::string::npos,
              c.warning_shown)
        << label << "\n" << saved.err;
  }
}

TEST(Invoke, ProfileRoundTripsThroughTheDataDirectory) {
  Home home;
  RunResult saved = run_kiru(
      {"invoke", "save_user_profile", R"({"profile":{"name":"Ada","avoid":["x"]}})"}, home.env());
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.out, "{\"status\":\"saved\"}\n");
  auto file = home.dir.path() / ".kiru" / "user_profile.json";
  // The file is indented, has its keys in alphabetical order although name was sent first, and
  // ends without a line feed.
  EXPECT_EQ(read_file(file), "{\n  \"avoid\": [\n    \"x\"\n  ],\n  \"name\": \"Ada\"\n}");
  RunResult got = run_kiru({"invoke", "get_user_profile"}, home.env());
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, "{\"avoid\":[\"x\"],\"name\":\"Ada\"}\n");

  // The temporary stream closes at the end of this statement, so the damaged text is written
  // before the next run, which must answer with a full default profile.
  std::ofstream(file, std::ios::trunc) << "{ not json";
  RunResult damaged = run_kiru({"invoke", "get_user_profile"}, home.env());
  EXPECT_EQ(damaged.out,
            R"({"agent_style":"concise","always_confirm_before":[],"avoid":[],"language":"en",)"
            R"("name":"","preferred_browser":"chrome","role":"","timezone":"","work_hours":null})"
            "\n");
}

TEST(Invoke, OpenExternalStartsTheSystemOpenerWithArgv) {
  Home home;
  test::TempDir bin;
  auto out = bin.path() / "args.txt";
  {
    std::ofstream script(bin.path() / "xdg-open");
    // The fake opener writes its arguments, one per line, to a .part file and renames it when
    // done, so the wait below can't see a half-written args.txt.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << ".part'\nmv '"
           << out.string() << ".part' '" << out.string() << "'\n";
  }
  ::chmod((bin.path() / "xdg-open").c_str(), 0755);
  EnvChanges env = home.env();
  // The fake xdg-open comes first in the search path; the system directories stay for the mv it
  // calls.
  env["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  // A shell given this unquoted would split it at & and ; and run $(id). Getting it back whole on
  // one line shows that it went as a single argument.
  std::string url = "https://example.com/?a=1&b=$(id);c";
  RunResult r = run_kiru({"invoke", "open_external", "{\"url\":\"" + url + "\"}"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  // The opener may still be running when the command returns, so this waits up to 500 times 10 ms,
  // or 5 seconds; after that read_file gives "" and the check fails.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(out), url + "\n");
}

TEST(Invoke, UsageErrors) {
  Home home;
  RunResult none = run_kiru({"invoke"}, home.env());
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err, "usage: kiru invoke COMMAND [ARGS_JSON]\n");
  RunResult bad = run_kiru({"invoke", "is_backend_ready", "{not json"}, home.env());
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(bad.err.starts_with("ARGS_JSON is not JSON: ")) << bad.err;
  RunResult extra = run_kiru({"invoke", "is_backend_ready", "{}", "{}"}, home.env());
  EXPECT_EQ(extra.exit_code, 2);
}

TEST(Kiru, VersionAndUnknownModes) {
  RunResult v = run_kiru({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  // An exact match, so a new version number must be changed here as well.
  EXPECT_EQ(v.out, "kiru 1.3.0\n");
  RunResult unknown = run_kiru({"frobnicate"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(unknown.err.starts_with("kiru: unknown mode `frobnicate`")) << unknown.err;
}

}  // namespace
}  // namespace kiru::e2e
