/*
 * Checks which targets the open_external command lets through and how the system opener is
 * started. In the first group the application's opener is replaced by a lambda, so nothing is
 * launched and the recorded argv shows what got through. The second group puts shell scripts named
 * xdg-open or gio on a temporary PATH and runs platform::spawn_system_opener for real. The two
 * meet in the failure cases, where the opener's error text has to come back as the command's
 * answer. PATH belongs to the whole process, so these tests must not run side by side in one
 * process.
 */
#include "shell/open_external.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "platform/launch.h"
#include "shell/command_registrations.h"
#include "shell/dispatcher.h"
#include "shell/offline_setup.h"
#include "shell/shell_test_support.h"

namespace kiru::shell {
namespace {

using namespace commands;

// An application whose opener records what it was handed.
struct Recorded {
  AppHandle app;
  // One argv per call of the opener, in order. The list is shared with the opener's closure, so
  // the test and the application see the same entries.
  std::shared_ptr<std::vector<std::vector<std::string>>> calls =
      std::make_shared<std::vector<std::vector<std::string>>>();
  Recorded() {
    run_offline_setup(app);
    // The closure gets its own copy of the pointer instead of this, so the opener stays valid if
    // the application outlives the struct.
    auto c = calls;
    app.set_opener([c](const std::vector<std::string>& argv) {
      c->push_back(argv);
      return ok();
    });
  }
};

TEST(OpenExternal, HandsLinksAndFoldersToTheOpenerAsArgv) {
  Recorded r;
  test::TempDir folder;
  // The characters $( ) ; | & mean something to a shell. The link has to arrive unchanged as a
  // single argv element, which shows that it is never pasted into a command line.
  std::string url = "https://example.com/a?b=1&c=$(id);d|e";
  Answer a = testing::call_command(r.app, default_registry(), "open_external",
                                   json::dump(json::Value{{"url", url}}));
  EXPECT_TRUE(a.ok) << a.text;
  // A successful open has no value to give, so the page receives JSON null.
  EXPECT_EQ(a.text, "null");
  Answer b = testing::call_command(r.app, default_registry(), "open_external",
                                   json::dump(json::Value{{"url", folder.path().string()}}));
  EXPECT_TRUE(b.ok) << b.text;
  Answer c = testing::call_command(r.app, default_registry(), "open_external",
                                   R"({"url":"mailto:someone@example.com"})");
  EXPECT_TRUE(c.ok) << c.text;
  ASSERT_EQ(r.calls->size(), 3u);
  EXPECT_EQ((*r.calls)[0], (std::vector<std::string>{"xdg-open", url}));
  EXPECT_EQ((*r.calls)[1], (std::vector<std::string>{"xdg-open", folder.path().string()}));
  EXPECT_EQ((*r.calls)[2], (std::vector<std::string>{"xdg-open", "mailto:someone@example.com"}));
}

TEST(OpenExternal, FolderNamesMayHoldBlanks) {
  Recorded r;
  test::TempDir dir;
  auto spaced = dir.path() / "My Folder";
  std::filesystem::create_directories(spaced);
  // Calls the function below the command directly. The path stays one element at index 1; split at
  // the blank it would come out as two.
  EXPECT_TRUE(open_external_target(r.app, spaced.string()));
  ASSERT_EQ(r.calls->size(), 1u);
  EXPECT_EQ((*r.calls)[0][1], spaced.string());
}

TEST(OpenExternal, RefusesEverythingElseBeforeTheOpenerRuns) {
  Recorded r;
  test::TempDir dir;
  std::ofstream(dir.path() / "file.txt") << "x";
  // The targets cover other schemes, plain files, missing and relative paths, links without a
  // host, blanks and control characters, and texts that look like options. The last one needs the
  // explicit length 10 (the NUL plus nine characters), because a literal read as a C string would
  // end at the NUL and leave just the existing folder, which is allowed. A check made through
  // c_str() would be misled in the same way.
  for (std::string target :
       {std::string("file:///etc/passwd"), std::string("javascript:alert(1)"),
        std::string("JavaScript:alert(1)"), std::string("/etc/passwd"),
        (dir.path() / "file.txt").string(), (dir.path() / "missing").string(),
        std::string("relative/folder"), std::string("."), std::string("ftp://example.com"),
        std::string("https://"), std::string("https:///path"), std::string("http:example.com"),
        std::string("https://exa mple.com"), std::string("https://a.com/\n"),
        std::string("mailto:"), std::string("-n"), std::string("--help"), std::string(""),
        std::string("data:text/html,<b>x</b>"), std::string("vbscript:x"),
        // An existing folder before a NUL, something else after it.
        dir.path().string() + std::string("\0/file.txt", 10)}) {
    auto opened = open_external_target(r.app, target);
    ASSERT_FALSE(opened) << target;
    // The message shows the target through quoted_excerpt, so the expected text is built with the
    // same function and follows its quoting.
    EXPECT_EQ(opened.error(),
              fmt::format("Refused to open `{}`: only http, https and mailto links and existing "
                          "folders can be opened",
                          text::quoted_excerpt(target)));
  }
  // Checked once after the loop: a single target that had reached the opener would have left an
  // entry.
  EXPECT_TRUE(r.calls->empty());
  // Schemes are compared without regard to case, so an upper-case https link passes.
  EXPECT_TRUE(check_open_target("HTTPS://EXAMPLE.COM"));
}

TEST(OpenExternal, MissingUrlIsRejectedBeforeTheOpenerRuns) {
  Recorded r;
  Answer a = testing::call_command(r.app, default_registry(), "open_external", "{}");
  EXPECT_EQ(a.text, "command open_external missing required key url");
  // A url of the wrong type gets a different message from a missing one. Both come from the
  // argument conversion, so the handler is not entered.
  Answer b = testing::call_command(r.app, default_registry(), "open_external", R"({"url":1})");
  EXPECT_EQ(b.text,
            "invalid args `url` for command `open_external`: invalid type: integer `1`, "
            "expected a string");
  EXPECT_TRUE(r.calls->empty());
}

TEST(OpenExternal, OpenerFailureIsTheAnswer) {
  AppHandle app;
  run_offline_setup(app);
  app.set_opener([](const std::vector<std::string>&) { return fail("no handler"); });
  Answer a = testing::call_command(app, default_registry(), "open_external",
                                   R"({"url":"https://example.com"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "no handler");
}

// A fake program on PATH that writes its arguments, one per line, to `out`.
void fake_program(const std::filesystem::path& dir, const std::string& name,
                  const std::filesystem::path& out) {
  auto path = dir / name;
  // The script writes to a ".part" file and renames it at the end, so a reader that sees the final
  // name also sees the complete content. mv is called by its full path because PATH may hold
  // nothing but the test's folder; printf is built into the shell.
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                      << out.string() << ".part'\n/bin/mv '" << out.string() << ".part' '"
                      << out.string() << "'\n";
  ::chmod(path.c_str(), 0755);
}

std::string wait_for_file(const std::filesystem::path& p) {
  // Waits up to 5 seconds (500 times 10 ms), as the opener's script runs in another process. If
  // the file never appears, the stream fails to open and the result is an empty string, which
  // fails the caller's comparison.
  for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SystemOpener, StartsTheProgramWithArgvAndNoShell) {
  test::TempDir bin;
  auto out = bin.path() / "args.txt";
  fake_program(bin.path(), "xdg-open", out);
  // The test's folder comes first, so its xdg-open is found ahead of one that is installed.
  test::EnvVar path("PATH", bin.path().string() + ":/usr/bin:/bin");
  std::string url = "https://example.com/?q=$(id)&x=`id`;y";
  ASSERT_TRUE(platform::spawn_system_opener({"xdg-open", url}));
  // The script prints one argument per line, so exactly one line equal to the url proves both that
  // it was not split and that $(id) and the backquotes were not run.
  EXPECT_EQ(wait_for_file(out), url + "\n");
}

TEST(SystemOpener, FallsBackToGio) {
  test::TempDir bin;
  auto out = bin.path() / "args.txt";
  fake_program(bin.path(), "gio", out);
  // Only the test's folder is on PATH, so xdg-open is not found even on a machine that has it. The
  // fallback changes the arguments too: gio needs the word open before the link.
  test::EnvVar path("PATH", bin.path().string());
  ASSERT_TRUE(platform::spawn_system_opener({"xdg-open", "https://example.com"}));
  EXPECT_EQ(wait_for_file(out), "open\nhttps://example.com\n");
}

// The opener's own verdict counts, not just that it started: one still running
// after a few seconds has started the browser.
TEST(SystemOpener, AnOpenerThatFailsIsAFailure) {
  struct Case {
    const char* name;
    const char* program;  // on PATH under that name
    const char* body;
    std::optional<std::string> error;
  };
  const std::string url = "https://example.com";
  // The error names the program that really ran, so the gio row says gio although xdg-open was
  // asked for. kill is built into the shell, but sleep needs its full path because PATH holds only
  // the test's folder. With exec the sleeping process is the opener itself, and its 6 seconds have
  // to stay longer than the time the opener is watched.
  const Case cases[] = {
      {"exits 0", "xdg-open", "exit 0", std::nullopt},
      {"no method", "xdg-open", "echo 'xdg-open: no method available' >&2; exit 3",
       "Failed to open https://example.com: xdg-open exited with status 3"},
      {"killed", "xdg-open", "kill -9 $$",
       "Failed to open https://example.com: xdg-open was ended by signal 9"},
      {"gio fails", "gio", "exit 2", "Failed to open https://example.com: gio exited with status 2"},
      {"still running", "xdg-open", "exec /bin/sleep 6", std::nullopt},
  };
  for (const Case& c : cases) {
    test::TempDir bin;
    auto path = bin.path() / c.program;
    std::ofstream(path) << "#!/bin/sh\n" << c.body << "\n";
    ::chmod(path.c_str(), 0755);
    test::EnvVar search("PATH", bin.path().string());
    auto opened = platform::spawn_system_opener({"xdg-open", url});
    // A failing case starts the script twice: once directly and once through the command, whose
    // answer must carry the same text without any addition.
    if (c.error) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error(), *c.error) << c.name;
      // The page's command answers it through the application's own opener.
      AppHandle app;
      run_offline_setup(app);
      Answer a = testing::call_command(app, default_registry(), "open_external",
                                       json::dump(json::Value{{"url", url}}));
      EXPECT_FALSE(a.ok) << c.name;
      EXPECT_EQ(a.text, *c.error) << c.name;
    } else {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(opened) << c.name << ": " << opened.error();
    }
  }
}

TEST(SystemOpener, SaysSoWhenNoOpenerIsInstalled) {
  test::TempDir empty;
  // An empty folder as the whole PATH hides both xdg-open and gio. The error then tells the user
  // what to install instead of naming a failed program.
  test::EnvVar path("PATH", empty.path().string());
  auto r = platform::spawn_system_opener({"xdg-open", "https://example.com"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No system opener found: install xdg-utils or GLib's gio");
}

}  // namespace
}  // namespace kiru::shell
