/*
 * Checks the table of commands the main window may call, the patterns that match window labels,
 * and the authority that decides a call from such a table. The first tests build the program's
 * table and look at its keys, their order and their entries. The fixture's tests then ask the
 * authority of a whole application context about named callers. The last test fills a small list
 * by hand, to reach rules that the program's own table has no data for.
 */
#include "context/access_list.h"
#include "context/access_list_testing.h"

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/decision_cases.h"
#include "context/module_commands.h"

namespace kiru::context {
namespace {

namespace webview = platform::webview;
using webview::Access;
using webview::Caller;

TEST(AccessList, HoldsTheKeysInByteOrder) {
  auto list = build_access_list().value();
  ASSERT_EQ(list.allowed.size(), 118u);
  size_t entries = 0;
  for (const auto& [key, list_entries] : list.allowed) entries += list_entries.size();
  // One more than the keys, because plugin:app|version alone has two entries.
  EXPECT_EQ(entries, 119u);
  EXPECT_EQ(list.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(list.allowed.rbegin()->first, "plugin:window|title");
  EXPECT_EQ(list.allowed.at("plugin:app|version").size(), 2u);

  // The table is written in key order, so building it appends and never reorders.
  auto keys = access_keys();
  // Walks the map and the key list in step, so a key out of byte order fails at its own position.
  auto it = list.allowed.begin();
  for (const AccessKey& k : keys) {
    ASSERT_NE(it, list.allowed.end());
    EXPECT_EQ(it->first, "plugin:" + std::string(k.module) + "|" + std::string(k.command));
    ++it;
  }

  // The framework-version query sorts between its neighbours in the app module.
  std::string ui = "plugin:app|" + std::string(ui_version);
  // Must hold before the neighbours are read, since stepping on from the end of a map is
  // undefined.
  ASSERT_TRUE(list.allowed.contains(ui));
  EXPECT_EQ(std::prev(list.allowed.find(ui))->first, "plugin:app|remove_listener");
  EXPECT_EQ(std::next(list.allowed.find(ui))->first, "plugin:app|version");
  // A tighter bound than the neighbour above: "set_dock_visibility" sorts after "remove_listener",
  // so it would be the previous key if it were on the list.
  EXPECT_GT(ui_version, std::string_view("set_dock_visibility"));
  EXPECT_LT(ui_version, std::string_view("version"));
}

TEST(AccessList, EveryEntryIsTheLocalMainWindow) {
  auto list = build_access_list().value();
  for (const auto& [key, entries] : list.allowed) {
    for (const webview::CommandAccessEntry& e : entries) {
      // Stops here unless there is exactly one window pattern, because the next check reads the
      // first.
      ASSERT_EQ(e.windows.size(), 1u) << key;
      EXPECT_EQ(e.windows[0].text(), "main") << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      EXPECT_TRUE(e.context.is_local()) << key;
      EXPECT_FALSE(e.scope_id) << key;
    }
  }
  EXPECT_TRUE(list.denied.empty());
  EXPECT_TRUE(list.command_scopes.empty());
  EXPECT_FALSE(list.checks_app_commands);
}

TEST(AccessList, ReachesOnlyCommandsTheirModulesHaveOrTheNamedScopeRules) {
  // Every key names one of its module's commands, except the two scope names fs
  // grants as commands.
  for (const AccessKey& k : access_keys()) {
    auto commands = module_commands(k.module);
    // Access keys use the short module name, while core modules are filed with a prefix, so a miss
    // is tried again: "window" becomes "core:window".
    if (commands.empty()) commands = module_commands("core:" + std::string(k.module));
    ASSERT_FALSE(commands.empty()) << k.module;
    bool known = std::find(commands.begin(), commands.end(), k.command) != commands.end();
    // Such a name gets on the list because an fs permission carries it among its allowed commands,
    // as create-app-specific-dirs does with "scope-app-index".
    bool scope_rule = k.module == "fs" && k.command.starts_with("scope-");
    EXPECT_TRUE(known || scope_rule) << k.module << "|" << k.command;
  }
}

TEST(LabelPattern, MatchesByWildcardOnly) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A pattern has to cover the whole label, case included, so "main" refuses "mai", "main2" and
  // "Main". A star takes a run of characters, even an empty one; a question mark takes exactly
  // one, so "m?in" refuses "min". In "aXbYbZc" the second star has to run over a further "b" to
  // reach the final "c".
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},    {"main", "main2", false},
      {"main", "", false},        {"main", "mai", false},     {"m*", "main", true},
      {"*", "", true},            {"m?in", "main", true},     {"m?in", "min", false},
      {"*-window", "a-window", true}, {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
  };
  for (const Case& c : cases) {
    auto p = webview::LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
  // Empty text and square brackets fail at compile time, so they never become a pattern that could
  // be matched.
  for (const char* bad : {"", "[main]", "ma]n"}) {
    EXPECT_FALSE(webview::LabelPattern::compile(bad)) << bad;
  }
}

class AuthorityTest : public ::testing::Test {
 protected:
  // Static, so the set outlives the contexts built from it.
  static const webview::EmbeddedAssetSet& no_assets() {
    static const webview::EmbeddedAssetSet set{};
    return set;
  }
  AppContext context_ = build_app_context(no_assets()).value();
};

TEST_F(AuthorityTest, DecidesEveryCaseOfTheTable) {
  for (const auto& c : testing::decision_cases()) {
    // The table names only a window, so the same label serves as window and as webview.
    Caller caller{c.window, c.window, c.remote_url};
    EXPECT_EQ(context_.authority.decide(c.name, caller), c.access)
        << c.name << " from " << c.window << (c.remote_url ? " (remote)" : "");
  }
}

TEST_F(AuthorityTest, ResolvesTheFittingEntries) {
  const webview::CommandAuthority& a = context_.authority;
  Caller main{"main", "main", std::nullopt};
  // Resolving returns the entries that fit the caller, not a decision: two for this key, and none
  // for another window, a remote page or a key that is not listed.
  EXPECT_EQ(a.resolve("plugin:app|version", main).size(), 2u);
  EXPECT_EQ(a.resolve("plugin:window|set_title", main).size(), 1u);
  EXPECT_TRUE(a.resolve("plugin:app|version", {"other", "other", std::nullopt}).empty());
  EXPECT_TRUE(a.resolve("plugin:app|version", {"main", "main", "https://x.example/"}).empty());
  EXPECT_TRUE(a.resolve("plugin:app|app_hide", main).empty());
}

// The framework's rules beyond this program's data: denied keys win, a webview
// label may fit where the window does not, a remote entry needs a matching address,
// and checking app commands puts them under the list too.
TEST(CommandAuthority, AppliesDeniedWebviewRemoteAndAppCommandRules) {
  auto pattern = [](const char* t) { return webview::LabelPattern::compile(t).value(); };
  webview::CommandAccessList list;
  webview::CommandAccessEntry by_webview;
  // No window pattern is set, so only the webview label can make this entry fit. With the two
  // labels swapped, the call is refused below.
  by_webview.webviews.push_back(pattern("panel-*"));
  list.allowed["plugin:a|x"] = {by_webview};
  webview::CommandAccessEntry remote;
  remote.windows.push_back(pattern("main"));
  // Giving the entry an address pattern takes it away from local callers: the same window without
  // a remote address is refused.
  remote.context.remote_url = pattern("https://app.example/*");
  list.allowed["plugin:a|y"] = {remote};
  webview::CommandAccessEntry local_main;
  local_main.windows.push_back(pattern("main"));
  list.allowed["plugin:a|z"] = {local_main};
  // The same entry stands under allowed and denied, so the refusal below can only come from the
  // denied side winning.
  list.denied["plugin:a|z"] = {local_main};
  list.allowed["own_command"] = {local_main};
  // From here names without "plugin:" are looked up too. A fitting one is answered with Dispatch,
  // not Allowed, and one that is not listed is refused.
  list.checks_app_commands = true;
  webview::CommandAuthority a(webview::PermissionCatalogue{}, std::move(list));

  EXPECT_EQ(a.decide("plugin:a|x", {"main", "panel-1", std::nullopt}), Access::Allowed);
  EXPECT_EQ(a.decide("plugin:a|x", {"panel-1", "main", std::nullopt}), Access::Refused);
  EXPECT_EQ(a.decide("plugin:a|y", {"main", "main", "https://app.example/page"}), Access::Allowed);
  EXPECT_EQ(a.decide("plugin:a|y", {"main", "main", "https://other.example/page"}), Access::Refused);
  EXPECT_EQ(a.decide("plugin:a|y", {"main", "main", std::nullopt}), Access::Refused);
  EXPECT_EQ(a.decide("plugin:a|z", {"main", "main", std::nullopt}), Access::Refused);
  EXPECT_EQ(a.decide("own_command", {"main", "main", std::nullopt}), Access::Dispatch);
  EXPECT_EQ(a.decide("own_command", {"other", "other", std::nullopt}), Access::Refused);
  EXPECT_EQ(a.decide("unlisted", {"main", "main", std::nullopt}), Access::Refused);

  // With no entries and no checking of app commands, a plugin command is refused while another
  // name still goes to the dispatcher.
  webview::CommandAuthority empty;
  EXPECT_EQ(empty.decide("plugin:window|title", {"main", "main", std::nullopt}), Access::Refused);
  EXPECT_EQ(empty.decide("anything", {"main", "main", std::nullopt}), Access::Dispatch);
  EXPECT_EQ(webview::not_allowed_text("plugin:os|hostname"),
            "Command plugin:os|hostname not allowed by ACL");
}

}  // namespace
}  // namespace kiru::context
