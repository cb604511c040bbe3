/*
 * Checks the catalogue of permissions that modules offer, and that the program's grants, worked
 * out through it, give the embedded access list. The first tests fix the catalogue's counts,
 * record shapes, naming rule, order, default groups and fs scopes, reading one shared instance
 * through small helpers. The resolver then follows grants through nested groups down to commands
 * and counts entries per key. The capability tests compare those counts with the built list, and
 * change one side at a time to show that a difference is noticed.
 */
#include "context/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "context/access_list.h"
#include "context/module_commands.h"

namespace kiru::context {
namespace {

namespace webview = platform::webview;
using ::testing::ElementsAre;
using webview::PermissionCatalogue;
using webview::PermissionEntry;
using webview::PermissionGroup;
using webview::PermissionManifest;

// Built once and shared by the tests, so references into it stay good for the whole run. A test
// that wants to change something takes a copy.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue c = build_permission_catalogue();
  return c;
}

// The key must exist, because the result of the search is dereferenced at once. Core modules need
// their full key, "core:app" and not "app".
const PermissionManifest& manifest(std::string_view key) { return catalogue().find(key)->second; }
// The identifier must exist in that module too, for the same reason.
const PermissionEntry& entry(std::string_view module, std::string_view id) {
  return manifest(module).permissions.find(id)->second;
}

// Keeps the map's own order, so comparing the result also checks how the map sorts.
template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// The key that follows `key` in `map`, or "" at the end.
template <class Map>
std::string after(const Map& map, std::string_view key) {
  auto it = map.find(key);
  // The second condition also steps the iterator, so past this line it already stands on the
  // following key. An absent key and the last key both give the empty text.
  if (it == map.end() || ++it == map.end()) return "";
  return it->first;
}

TEST(Catalogue, HoldsTheSeventeenManifestsWithTheirCounts) {
  EXPECT_THAT(keys_of(catalogue()),
              ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview", "core:window",
                          "deep-link", "dialog", "fs", "os", "process", "shell", "updater"));
  struct Count {
    const char* key;
    size_t entries;
    size_t default_members;
    size_t groups;
  };
  // "core" has no entries of its own, yet nine default members: they name the default groups of
  // the other core manifests.
  const Count counts[] = {
      {"core", 0, 9, 0},          {"core:app", 28, 7, 0},    {"core:event", 8, 4, 0},
      {"core:image", 10, 5, 0},   {"core:menu", 44, 22, 0},  {"core:path", 16, 8, 0},
      {"core:resources", 2, 1, 0}, {"core:tray", 22, 11, 0}, {"core:webview", 36, 4, 0},
      {"core:window", 152, 26, 0}, {"deep-link", 8, 1, 0},   {"dialog", 10, 5, 0},
      {"fs", 136, 3, 151},        {"os", 16, 7, 0},          {"process", 4, 2, 0},
      {"shell", 10, 1, 0},        {"updater", 8, 4, 0},
  };
  size_t entries = 0, groups = 0;
  for (const Count& c : counts) {
    const PermissionManifest& m = manifest(c.key);
    EXPECT_EQ(m.permissions.size(), c.entries) << c.key;
    // Guards the dereference on the next line.
    ASSERT_TRUE(m.default_group) << c.key;
    EXPECT_EQ(m.default_group->members.size(), c.default_members) << c.key;
    EXPECT_EQ(m.groups.size(), c.groups) << c.key;
    entries += m.permissions.size();
    // The default group is held outside the groups map, so it is added by hand: 151 groups in fs
    // and 17 defaults make 168.
    groups += m.groups.size() + 1;
  }
  EXPECT_EQ(entries, 510u);
  EXPECT_EQ(groups, 168u);
}

// The record shapes: absent kept apart from empty, every key its record's identifier.
TEST(Catalogue, RecordsKeepAbsentApartFromEmpty) {
  size_t scope_entries = 0;
  for (const auto& [key, m] : catalogue()) {
    EXPECT_EQ(m.default_group->identifier, "default") << key;
    EXPECT_EQ(m.default_group->description, "") << key;
    EXPECT_FALSE(m.groups.contains("default")) << key;
    EXPECT_FALSE(m.scope_schema) << key;
    for (const auto& [id, e] : m.permissions) {
      EXPECT_EQ(e.identifier, id);
      EXPECT_FALSE(e.scope_deny || e.platforms || e.description || e.version) << key << " " << id;
      // The dash matters: the fs entry named plain "scope" carries no scope and is not counted
      // among the 75.
      bool scoped = key == "fs" && id.starts_with("scope-");
      EXPECT_EQ(e.scope_allow.has_value(), scoped) << key << " " << id;
      if (scoped) {
        ++scope_entries;
        EXPECT_TRUE(e.allowed_commands.empty() && e.denied_commands.empty()) << id;
      }
    }
    for (const auto& [id, g] : m.groups) {
      EXPECT_EQ(g.identifier, id);
      EXPECT_EQ(g.description, "");
    }
  }
  EXPECT_EQ(scope_entries, 75u);
  // Comparing with a record that has only its identifier set catches a stray value in whichever
  // field. The two deny entries are bare as well, so granting them denies no command.
  for (const char* empty : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    PermissionEntry bare;
    bare.identifier = empty;
    EXPECT_EQ(entry("fs", empty), bare) << empty;
  }
  EXPECT_TRUE(manifest("core").permissions.empty());
}

// Every pair entry allows or denies its own command alone; only the two wider fs
// allows depart from that.
TEST(Catalogue, PairEntriesFollowTheRule) {
  for (const auto& [key, m] : catalogue()) {
    for (std::string_view c : module_commands(key)) {
      // Commands are written with underscores and identifiers with dashes: "write_file" is looked
      // up as "allow-write-file" and "deny-write-file". The lookup throws when one of the pair is
      // absent.
      std::string h(c);
      std::replace(h.begin(), h.end(), '_', '-');
      const PermissionEntry& allow = m.permissions.at("allow-" + h);
      const PermissionEntry& deny = m.permissions.at("deny-" + h);
      EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(c)}) << key << " " << c;
      EXPECT_TRUE(deny.allowed_commands.empty());
      EXPECT_TRUE(allow.denied_commands.empty());
      // Only the last check is skipped for these two; their deny side has been checked above, and
      // their wider allow lists are written out below.
      if (key == "fs" && (c == "read_text_file_lines" || c == "write_file")) continue;
      EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(c)}) << key << " " << c;
    }
  }
  // Allowing write_file brings "open" and "write" with it, while denying it names that one command
  // alone.
  EXPECT_THAT(entry("fs", "allow-write-file").allowed_commands, ElementsAre("write_file", "open", "write"));
  EXPECT_THAT(entry("fs", "deny-write-file").denied_commands, ElementsAre("write_file"));
  EXPECT_THAT(entry("fs", "allow-read-text-file-lines").allowed_commands,
              ElementsAre("read_text_file_lines", "read_text_file_lines_next"));
  EXPECT_THAT(entry("fs", "allow-read-text-file-lines-next").allowed_commands,
              ElementsAre("read_text_file_lines_next"));
  EXPECT_THAT(entry("core:app", "allow-ui-version").allowed_commands, ElementsAre(ui_version));
  EXPECT_THAT(entry("core:app", "deny-ui-version").denied_commands, ElementsAre(ui_version));
}

TEST(Catalogue, IteratesInByteOrder) {
  struct Next {
    const char* module;
    const char* first;
    const char* second;
  };
  // The second key must follow the first directly. Many pairs sit where a dash meets a letter: the
  // dash has the lower byte, so "scope-app-recursive" comes before "scope-appcache". A name also
  // comes before a longer one that begins with it, as "scope" before "scope-app".
  const Next pairs[] = {
      {"core:menu", "allow-remove", "allow-remove-at"},
      {"core:window", "allow-set-max-size", "allow-set-maximizable"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"fs", "allow-write-text-file", "create-app-specific-dirs"},
      {"fs", "create-app-specific-dirs", "deny-copy-file"},
      {"fs", "deny-watch", "deny-webview-data-linux"},
      {"fs", "deny-webview-data-linux", "deny-webview-data-windows"},
      {"fs", "deny-webview-data-windows", "deny-write"},
      {"fs", "deny-write-text-file", "read-all"},
      {"fs", "read-meta", "scope"},
      {"fs", "scope", "scope-app"},
      {"fs", "scope-app-recursive", "scope-appcache"},
      {"fs", "scope-video-recursive", "write-all"},
      {"fs", "write-all", "write-files"},
  };
  for (const Next& n : pairs) {
    EXPECT_EQ(after(manifest(n.module).permissions, n.first), n.second) << n.module << " " << n.first;
  }
  EXPECT_EQ(manifest("fs").permissions.begin()->first, "allow-copy-file");
  EXPECT_EQ(manifest("fs").permissions.rbegin()->first, "write-files");
  EXPECT_EQ(manifest("core:webview").permissions.begin()->first, "allow-clear-all-browsing-data");
  EXPECT_EQ(manifest("core:window").permissions.rbegin()->first, "deny-unminimize");

  std::vector<std::string> groups = keys_of(manifest("fs").groups);
  ASSERT_EQ(groups.size(), 151u);
  EXPECT_EQ(groups.front(), "allow-app-meta");
  // Index 149 is the last but one of 151, so "deny-default" is the only group sorted after the
  // allow groups.
  EXPECT_EQ(groups[149], "allow-video-write-recursive");
  EXPECT_EQ(groups.back(), "deny-default");
  EXPECT_EQ(after(manifest("fs").groups, "allow-temp-write-recursive"), "allow-template-meta");
}

TEST(Catalogue, DefaultGroupsKeepTheirOwnOrder) {
  // Members form a list that keeps the order it was written in, unlike the sorted maps above, so
  // "allow-version" may stand before "allow-name".
  EXPECT_THAT(manifest("core").default_group->members,
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  EXPECT_THAT(manifest("core:app").default_group->members,
              ElementsAre("allow-version", "allow-name", "allow-ui-version", "allow-identifier",
                          "allow-bundle-type", "allow-register-listener", "allow-remove-listener"));
  EXPECT_THAT(manifest("dialog").default_group->members,
              ElementsAre("allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"));
  EXPECT_THAT(manifest("fs").default_group->members,
              ElementsAre("create-app-specific-dirs", "read-app-specific-dirs-recursive",
                          "deny-default"));
  EXPECT_EQ(manifest("core:path").default_group->members.front(), "allow-resolve-directory");
  EXPECT_EQ(manifest("core:tray").default_group->members.front(), "allow-new");
  EXPECT_EQ(manifest("core:window").default_group->members[17], "allow-title");
  EXPECT_EQ(manifest("core:window").default_group->members.back(), "allow-internal-toggle-maximize");
  const auto& os = manifest("os").default_group->members;
  // The hostname permission exists but is left out of the default group, so the default grant does
  // not reach it. A later test adds it to widen the grants.
  EXPECT_EQ(std::find(os.begin(), os.end(), "allow-hostname"), os.end());
  EXPECT_TRUE(manifest("os").permissions.contains("allow-hostname"));
  // Members of a module's default group are its own entries (the aggregate's name
  // other manifests' default groups).
  for (const auto& [key, m] : catalogue()) {
    for (const std::string& member : m.default_group->members) {
      if (key == "core") {
        // Cuts at the last colon, since the module key can hold one itself: "core:path:default"
        // gives "core:path".
        EXPECT_TRUE(catalogue().contains(member.substr(0, member.rfind(':')))) << member;
      } else {
        // A member may be a group as well as a permission: fs lists the group "deny-default"
        // beside two permissions.
        EXPECT_TRUE(m.permissions.contains(member) || m.groups.contains(member)) << key << " " << member;
      }
    }
  }
}

TEST(Catalogue, FsScopesAndDirectorySets) {
  // Only for entries that have a scope, because the optional is dereferenced unchecked. Every
  // value must be an object with one member, from which the path is taken.
  auto paths = [](const PermissionEntry& e) {
    std::vector<std::string> out;
    for (const json::Value& v : *e.scope_allow) {
      EXPECT_TRUE(v.is_object() && v.size() == 1) << json::dump(v);
      out.push_back(json::get_string(v, "path"));
    }
    return out;
  };
  EXPECT_THAT(paths(entry("fs", "scope-app-index")),
              ElementsAre("$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"));
  // The recursive scope ends in two stars where the plain one below ends in one.
  EXPECT_EQ(paths(entry("fs", "scope-appcache-recursive"))[1], "$APPCACHE/**");
  EXPECT_THAT(paths(entry("fs", "scope-appcache")), ElementsAre("$APPCACHE", "$APPCACHE/*"));
  EXPECT_THAT(paths(entry("fs", "scope-log")), ElementsAre("$LOG", "$LOG/*"));
  EXPECT_THAT(paths(entry("fs", "scope-exe-index")), ElementsAre("$EXE"));
  // Five application folders with two paths each.
  EXPECT_EQ(paths(entry("fs", "scope-app-recursive")).size(), 10u);
  // "scope-app" is the five application folders' plain scopes joined.
  std::vector<std::string> joined;
  // The folders must be taken in this order, because the joined list is compared element by
  // element.
  for (const char* d : {"appconfig", "appdata", "applocaldata", "appcache", "applog"}) {
    auto p = paths(entry("fs", std::string("scope-") + d));
    joined.insert(joined.end(), p.begin(), p.end());
  }
  EXPECT_EQ(paths(entry("fs", "scope-app")), joined);

  size_t values = 0;
  std::set<std::string> variables;
  for (const auto& [id, e] : manifest("fs").permissions) {
    // Entries without a scope have to be skipped before paths() dereferences it.
    if (!e.scope_allow) continue;
    for (const std::string& p : paths(e)) {
      ++values;
      variables.insert(p.substr(0, p.find('/')));
    }
  }
  // Agrees with 24 folders of five paths each (one index, two plain, two recursive), which is 120,
  // and 25 more for the joined "app" scopes.
  EXPECT_EQ(values, 145u);
  EXPECT_EQ(variables.size(), 24u);

  const auto& groups = manifest("fs").groups;
  EXPECT_THAT(groups.at("allow-download-read-recursive").members,
              ElementsAre("read-all", "scope-download-recursive"));
  EXPECT_THAT(groups.at("allow-video-meta").members, ElementsAre("read-meta", "scope-video-index"));
  EXPECT_THAT(groups.at("allow-app-write").members, ElementsAre("write-all", "scope-app"));
  EXPECT_THAT(groups.at("deny-default").members,
              ElementsAre("deny-webview-data-linux", "deny-webview-data-windows"));
  size_t members = 0;
  std::set<std::string> named;
  for (const auto& [id, g] : groups) {
    // Left out because it pairs no access right with a directory scope; its members are two deny
    // entries.
    if (id == "deny-default") continue;
    for (const std::string& m : g.members) {
      ++members;
      named.insert(m);
      EXPECT_TRUE(manifest("fs").permissions.contains(m)) << id << " " << m;
    }
  }
  // Comes to two for each of the 150 groups left, as in "read-meta" with "scope-video-index".
  EXPECT_EQ(members, 300u);
  // The 75 scope entries together with "read-all", "read-meta" and "write-all" make 78.
  EXPECT_EQ(named.size(), 78u);
  // A scope name stands here among the commands, so resolving this entry yields the key
  // "plugin:fs|scope-app-index" as if it were a command.
  EXPECT_THAT(entry("fs", "create-app-specific-dirs").allowed_commands,
              ElementsAre("mkdir", "scope-app-index"));
}

TEST(Catalogue, OneIdentifierNamesEntriesOfSeveralModules) {
  // An identifier is unique only within its module, which is why a grant has to name the module as
  // well.
  std::vector<std::string> holders;
  for (const auto& [key, m] : catalogue()) {
    if (m.permissions.contains("allow-open")) holders.push_back(key);
  }
  EXPECT_THAT(holders, ElementsAre("dialog", "fs", "shell"));
  EXPECT_THAT(entry("fs", "allow-open").allowed_commands, ElementsAre("open"));
}

// The program's capability, resolved through the catalogue the way the access list
// was: groups within groups down to the commands each grant allows, keyed
// "plugin:{module}|{command}", one entry per grant that reaches a key.
class Resolver {
 public:
  explicit Resolver(const PermissionCatalogue& c) : catalogue_(c) {}

  // Adds one grant: "MODULE:default" or "MODULE:IDENTIFIER".
  void grant(std::string_view qualified) {
    // A fresh set for each grant, so a key reached by several paths inside one grant counts once.
    // A second grant that reaches the same key raises its count to two.
    std::set<std::string> allowed;
    visit(qualified, allowed, 0);
    for (const std::string& key : allowed) ++entries[key];
  }

  std::map<std::string, size_t> entries;  // key -> entries
  // Gathered over all grants and kept apart: a denied key is not taken out of the entries.
  std::set<std::string> denied;

 private:
  void visit(std::string_view qualified, std::set<std::string>& allowed, int depth) {
    // The limit ends the descent if groups should name each other in a circle. A failed assertion
    // returns from this call only; the callers go on, with the test marked as failed.
    ASSERT_LT(depth, 8) << "groups nest too deep at " << qualified;
    // The last colon divides module from identifier, so "core:app:allow-version" gives "core:app"
    // and "allow-version".
    size_t colon = qualified.rfind(':');
    ASSERT_NE(colon, std::string_view::npos) << qualified;
    std::string module(qualified.substr(0, colon));
    std::string_view id = qualified.substr(colon + 1);
    auto m = catalogue_.find(module);
    ASSERT_NE(m, catalogue_.end()) << qualified;
    // Keys use the short module name, so the five characters of "core:" are dropped: "core:window"
    // becomes "window".
    std::string name = module.starts_with("core:") ? module.substr(5) : module;
    auto members = [&](const PermissionGroup& g) {
      for (const std::string& member : g.members) {
        // A member without a colon belongs to the module at hand and gets its name in front; one
        // with a colon is already complete.
        visit(member.find(':') == std::string::npos ? module + ":" + member : member, allowed,
              depth + 1);
      }
    };
    // Has to be handled by itself, because the default group is not in the groups map searched
    // next.
    if (id == "default") return members(*m->second.default_group);
    if (auto g = m->second.groups.find(id); g != m->second.groups.end()) return members(g->second);
    auto e = m->second.permissions.find(id);
    ASSERT_NE(e, m->second.permissions.end()) << qualified;
    for (const std::string& c : e->second.allowed_commands) {
      allowed.insert(fmt::format("plugin:{}|{}", name, c));
    }
    for (const std::string& c : e->second.denied_commands) {
      denied.insert(fmt::format("plugin:{}|{}", name, c));
    }
  }

  // Held by reference, so the catalogue must outlive the resolver.
  const PermissionCatalogue& catalogue_;
};

// The capability behind the embedded access list.
std::map<std::string, size_t> resolve_capability(const PermissionCatalogue& c,
                                                 std::set<std::string>* denied = nullptr) {
  Resolver r(c);
  r.grant("core:default");
  for (const char* plugin : {"deep-link", "dialog", "fs", "os", "process", "shell", "updater"}) {
    r.grant(std::string(plugin) + ":default");
  }
  // The window default does not bring set_title, so this grant adds a key. The app default already
  // brings version, so the next grant gives that key its second entry.
  r.grant("core:window:allow-set-title");
  r.grant("core:app:allow-version");
  if (denied) *denied = r.denied;
  return r.entries;
}

std::map<std::string, size_t> embedded_list() {
  std::map<std::string, size_t> out;
  webview::CommandAccessList list = build_access_list().value();
  // Only the number of entries is kept, so comparisons with this map cover keys and counts, not
  // window patterns.
  for (const auto& [key, entries] : list.allowed) out[key] = entries.size();
  return out;
}

TEST(Capability, ResolvesThroughTheCatalogueToTheAccessList) {
  std::set<std::string> denied;
  std::map<std::string, size_t> resolved = resolve_capability(catalogue(), &denied);
  // Map equality fails on a missing key, an extra key or a differing count.
  EXPECT_EQ(resolved, embedded_list());
  EXPECT_EQ(resolved.size(), 118u);
  size_t entries = 0;
  for (const auto& [key, n] : resolved) entries += n;
  EXPECT_EQ(entries, 119u);
  EXPECT_EQ(resolved.at("plugin:app|version"), 2u);
  EXPECT_TRUE(denied.empty());  // "deny-default" denies nothing
}

// Either side drifting breaks the agreement.
TEST(Capability, AChangeOnEitherSideIsCaught) {
  // A copy, because the shared catalogue must stay as it is for the other tests.
  PermissionCatalogue wider = catalogue();
  wider.at("os").default_group->members.push_back("allow-hostname");
  EXPECT_NE(resolve_capability(wider), embedded_list());

  PermissionCatalogue narrower = catalogue();
  // Takes the last command out of an entry that the fs default group names, so the grants reach
  // less than the list holds.
  narrower.at("fs").permissions.at("read-app-specific-dirs-recursive").allowed_commands.pop_back();
  EXPECT_NE(resolve_capability(narrower), embedded_list());

  std::map<std::string, size_t> list = embedded_list();
  // The keys stay the same and only a count changes, which shows that losing one of two grants for
  // a key is noticed too.
  list.at("plugin:app|version") = 1;
  EXPECT_NE(resolve_capability(catalogue()), list);
}

}  // namespace
}  // namespace kiru::context
