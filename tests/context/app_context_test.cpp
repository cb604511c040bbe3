/*
 * Checks the context the program starts from: window description, plugin settings, package
 * identity, access list, icon and assets. The fixture builds a new context for each test from a
 * three-file asset set, and the tests read its parts. Some compare addresses as well as values, to
 * show that tables are shared and not copied. The last test hands the builder spoiled texts and
 * expects an error in place of a context.
 */
#include "context/app_context.h"
#include "context/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kiru_version.h"

namespace kiru::context {
namespace {

namespace webview = platform::webview;

// A small asset set of its own: the context must hand on exactly these entries.
const unsigned char BYTES[] = {1, 2, 3};
// The entries share one byte array, so the path is what tells them apart.
const webview::EmbeddedAsset FILES[] = {
    {"/a.txt", BYTES, 3}, {"/index.html", BYTES, 3}, {"/z/b.png", BYTES, 3}};
const webview::EmbeddedAssetSet ASSETS{FILES};

class AppContextTest : public ::testing::Test {
 protected:
  AppContext context_ = build_app_context(ASSETS).value();
};

TEST_F(AppContextTest, DescribesTheOneMainWindow) {
  const AppDescription& d = context_.description;
  EXPECT_EQ(d.product_name, "Kiru");
  EXPECT_EQ(d.version, kiru::VERSION);
  EXPECT_FALSE(d.identifier.empty());
  // Guards the read of the first window below.
  ASSERT_EQ(d.windows.size(), 1u);
  const WindowSpec& w = d.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kiru");
  EXPECT_EQ(w.width, 1440.0);
  EXPECT_EQ(w.height, 960.0);
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus && w.file_drop);
  EXPECT_FALSE(w.zoom_hotkeys);

  EXPECT_FALSE(d.security.csp);
  EXPECT_FALSE(d.security.dev_csp);
  EXPECT_FALSE(d.security.freeze_prototype || d.security.asset_protocol);
  EXPECT_FALSE(d.global_page_api);
  EXPECT_EQ(d.dev_url.scheme, "http");
  EXPECT_EQ(d.dev_url.port, 4200);
  EXPECT_EQ(d.dev_url.path, "/");
  // Order counts in this match, not just the set of names.
  EXPECT_THAT(d.icons, ::testing::ElementsAre("icons/kiru-icon.png", "icons/icon.ico",
                                              "icons/icon.icns"));
}

TEST_F(AppContextTest, CarriesTheDeepLinkAndUpdaterSettingsOnly) {
  const auto& plugins = context_.description.plugins;
  EXPECT_EQ(plugins.size(), 2u);
  ASSERT_TRUE(plugins.contains("deep-link"));
  // Comparing the dumped text fixes the whole value, the empty "mobile" list included.
  EXPECT_EQ(json::dump(plugins.at("deep-link")), R"({"desktop":{"schemes":["kiru"]},"mobile":[]})");
  // Lookup is by exact name, so a capital letter or an underscore in place of the dash finds
  // nothing.
  for (const char* other : {"fs", "shell", "Updater", "deep_link", ""}) {
    EXPECT_FALSE(plugins.contains(other)) << other;
  }

  ASSERT_TRUE(plugins.contains("updater"));
  const json::Value& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.size(), 2u);
  const json::Value* endpoints = json::find(updater, "endpoints");
  // The order of the tests matters: pointer first, then type, then size, so the read of element 0
  // below is reached only when there is one.
  ASSERT_TRUE(endpoints && endpoints->is_array() && endpoints->size() == 1);
  auto endpoint = platform::parse_url((*endpoints)[0].get<std::string>());
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_EQ(endpoint->scheme, "https");
  EXPECT_EQ(endpoint->path, "/update.json");
  std::string key = json::get_string(updater, "pubkey");
  // Length and alphabet are checked without writing out the key: 152 characters, all from the
  // Base64 set.
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST_F(AppContextTest, NamesThePackage) {
  const PackageIdentity& p = context_.package;
  EXPECT_EQ(p.name, "Kiru");
  EXPECT_EQ(p.version, (SemVer{1, 3, 0, {}, {}}));
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Kiru desktop shell");
  EXPECT_EQ(p.short_name, "kiru-shell");
}

TEST_F(AppContextTest, CompletesTheAccessListWithAnEmptyFsScope) {
  const webview::CommandAccessList& a = context_.authority.access();
  ASSERT_EQ(a.global_scopes.size(), 1u);
  EXPECT_EQ(a.global_scopes.begin()->first, "fs");
  // The fs key is present with a scope equal to a default one, which is not the same as having no
  // key.
  EXPECT_EQ(a.global_scopes.at("fs"), webview::ResolvedScope{});
  EXPECT_TRUE(a.denied.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_FALSE(a.checks_app_commands);
  EXPECT_EQ(a.allowed.size(), 118u);
}

TEST_F(AppContextTest, ItsAuthorityHoldsThePermissionCatalogueWhenAsked) {
  // Built on first use; copies of the authority share the one built.
  const webview::CommandAuthority copy = context_.authority;
  // The copy is asked first and the original after it. Equal addresses then show that the
  // catalogue built through one is seen by the other.
  EXPECT_EQ(copy.catalogue(), build_permission_catalogue());
  EXPECT_EQ(&copy.catalogue(), &context_.authority.catalogue());
}

TEST_F(AppContextTest, HasTheSixteenPixelIcon) {
  const WindowIcon& icon = context_.default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  // 16 x 16 pixels of four bytes make 1024; the reads below rely on it.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // Rows follow one another and alpha is the fourth byte of a pixel: (15, 15) gives (15 * 16 + 15)
  // * 4 + 3 = 1023, the last byte.
  auto alpha = [&](int x, int y) { return icon.rgba[static_cast<size_t>((y * 16 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(15, 0), 0);
  EXPECT_EQ(alpha(0, 15), 0);
  EXPECT_EQ(alpha(15, 15), 0);
  // Mostly rose red, with some lighter pixels of the mark.
  int rose = 0, lighter = 0;
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Pixels that are not fully opaque count for neither colour.
    if (icon.rgba[i + 3] != 255) continue;
    // Rose needs an exact match. Lighter means more green and more blue than rose has; red is not
    // looked at.
    if (icon.rgba[i] == 235 && icon.rgba[i + 1] == 52 && icon.rgba[i + 2] == 108) ++rose;
    else if (icon.rgba[i + 1] > 52 && icon.rgba[i + 2] > 108) ++lighter;
  }
  // 128 is half of the 256 pixels, so rose must cover more than half of the icon.
  EXPECT_GT(rose, 128);
  EXPECT_GT(lighter, 0);
  // Referred to in place: every context shows the same table.
  EXPECT_EQ(icon.rgba.data(), default_window_icon().rgba.data());
}

TEST_F(AppContextTest, TheAssetProviderYieldsTheEntriesPassedIn) {
  ASSERT_TRUE(context_.assets);
  // The context has a set object of its own, but its files are the caller's array, so that array
  // must outlive the context. A lookup accordingly returns a pointer into FILES.
  EXPECT_NE(context_.assets.get(), &ASSETS);
  EXPECT_EQ(context_.assets->files.data(), ASSETS.files.data());
  EXPECT_EQ(context_.assets->files.size(), 3u);
  EXPECT_EQ(context_.assets->find("/z/b.png"), &FILES[2]);
  EXPECT_EQ(context_.assets->find("/missing"), nullptr);
}

// Each parse the builder makes stops it when it fails, and main then ends the
// process with 101 after one line.
TEST(AppContextBuild, AFailedParseStopsTheBuild) {
  struct Case {
    const char* what;
    ContextTexts texts;
    const char* error;
  };
  const Case cases[] = {
      {"version", {{"1.3", "http://localhost:4200/"}, "main"}, "invalid semantic version `1.3`"},
      {"version", {{"01.3.0", "http://localhost:4200/"}, "main"}, "invalid semantic version"},
      {"dev url", {{"1.3.0", "localhost:4200"}, "main"}, "invalid URL `localhost:4200`"},
      {"pattern", {{"1.3.0", "http://localhost:4200/"}, ""}, "label pattern"},
  };
  for (const Case& c : cases) {
    auto built = build_app_context(ASSETS, c.texts);
    ASSERT_FALSE(built) << c.what;
    EXPECT_THAT(built.error(), ::testing::HasSubstr(c.error)) << c.what;
  }
}

}  // namespace
}  // namespace kiru::context
