/*
 * Checks how a request path is turned into an embedded file and how that file is given back. The
 * path tests cover decoding, the fallbacks and the content type; the table tests walk the source
 * folders on disk and compare them with what decompression yields. Nothing here needs a server or
 * a window.
 */
#include "platform/webview/asset_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kiru_test_paths.h"
#include "webview/fixture_assets.h"

namespace kiru::platform::webview {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the comparison. A file that cannot be opened reads as an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetProtocol, RequestPathsResolveToTheirFiles) {
  struct Case {
    std::string_view path;
    std::string_view served;
  };
  // A path without a file of its own may match with ".html" or "/index.html" added, and otherwise
  // gets index.html. "/settings/x" therefore reaches the page, which handles the route itself,
  // while "/about//" keeps one slash, matches nothing and lands there too.
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/about/", "about.html"},   // one trailing slash, then "{}.html"
      {"/about", "about.html"},
      {"/about.html", "about.html"},
      {"/docs", "docs/index.html"},  // "{}/index.html"
      {"/docs/", "docs/index.html"},
      {"/settings/x", "index.html"},  // a route of the page
      {"/about//", "index.html"},     // only one trailing slash is removed
      {"/a%20b.png", "a b.png"},
      {"/caf%C3%A9.txt", "café.txt"},
      {"%2Fabout", "about.html"},   // decoded before the leading slash goes
      {"/%2Fabout", "index.html"},  // "//about": only one leading slash goes
      {"/logo.png", "logo.png"},
  };
  for (const Case& c : cases) {
    ResolvedAsset r = resolve_asset(webview_test::fixture_assets(), c.path);
    ASSERT_NE(r.asset, nullptr) << c.path;
    EXPECT_EQ(r.key, c.served) << c.path;
    // The resolved key has no leading slash, whereas keys in the table start with one.
    EXPECT_EQ(r.asset->key, "/" + std::string(c.served)) << c.path;
  }
}

TEST(AssetProtocol, KeysAreDecodedWithInvalidBytesReplaced) {
  EXPECT_EQ(asset_key("/a%20b.png"), "a b.png");
  // The byte FF is not valid UTF-8 and becomes U+FFFD, three bytes long.
  EXPECT_EQ(asset_key("/x%FFy"), "x\xEF\xBF\xBDy");
  // A percent sign without two hex digits after it is kept as plain text, as in the next case.
  EXPECT_EQ(asset_key("/100%"), "100%");
  EXPECT_EQ(asset_key("/%zz"), "%zz");
  EXPECT_EQ(asset_key("/"), "index.html");
  // One leading and one trailing slash are removed, and the empty rest stands for the index.
  EXPECT_EQ(asset_key("//"), "index.html");
  EXPECT_EQ(asset_key("/a/b/"), "a/b");
}

TEST(AssetProtocol, NothingIsFoundWithoutAnIndex) {
  EmbeddedAssetSet empty;
  ResolvedAsset r = resolve_asset(empty, "/");
  EXPECT_EQ(r.asset, nullptr);
  // The key still names the last fallback, so a null asset is the sign that nothing was found.
  EXPECT_EQ(r.key, "index.html");
}

TEST(AssetProtocol, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("app.js"), "text/javascript; charset=utf-8");
  // The extension is matched without regard to case.
  EXPECT_EQ(content_type("LOGO.PNG"), "image/png");
  EXPECT_EQ(content_type("a b.png"), "image/png");
  EXPECT_EQ(content_type("README"), "application/octet-stream");
}

// Every file of a folder is in its table and decompresses to exactly its bytes.
void expect_table_matches_folder(const EmbeddedAssetSet& table, const fs::path& folder) {
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string uses forward slashes on every platform, as the table's keys do.
    std::string key = "/" + entry.path().lexically_relative(folder).generic_string();
    const EmbeddedAsset* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    // Compared inside EXPECT_TRUE so that a mismatch prints the key instead of two whole files.
    EXPECT_TRUE(*bytes == read_file(entry.path())) << key << " differs from its source";
  }
  // The loop proves that no file is missing from the table; equal counts prove that the table
  // holds nothing extra.
  EXPECT_EQ(table.files.size(), files);
  EXPECT_TRUE(std::is_sorted(table.files.begin(), table.files.end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) {
                               return a.key < b.key;
                             }));
}

TEST(EmbeddedAssets, FixtureFilesAreServedByteForByte) {
  expect_table_matches_folder(webview_test::fixture_assets(),
                              fs::path(KIRU_SOURCE_DIR) / "tests/webview/assets");
  // The image through the protocol, as a window or browser asks for it.
  ResolvedAsset r = resolve_asset(webview_test::fixture_assets(), "/logo.png");
  ASSERT_NE(r.asset, nullptr);
  EXPECT_EQ(decompress(*r.asset).value(),
            read_file(fs::path(KIRU_SOURCE_DIR) / "tests/webview/assets/logo.png"));
}

TEST(EmbeddedAssets, ThePageIsServedExactlyAsWritten) {
  expect_table_matches_folder(page_assets(), fs::path(KIRU_SOURCE_DIR) / "web");
  // An empty folder would match an empty table, so the index is asked for by name.
  EXPECT_NE(page_assets().find("/index.html"), nullptr);
}

TEST(EmbeddedAssets, CorruptDataIsAnErrorNotGarbage) {
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  EmbeddedAsset asset{"/x", {junk, sizeof junk}, 10};
  EXPECT_FALSE(decompress(asset));
  // A real file claimed longer than it is.
  EmbeddedAsset shorter = *webview_test::fixture_assets().find("/app.js");
  // The compressed data is intact and just the recorded size is one too high, so decompress has to
  // compare the length it produced with that size. Working on a copy of the entry leaves the
  // shared table unchanged.
  shorter.size += 1;
  EXPECT_FALSE(decompress(shorter));
}

}  // namespace
}  // namespace kiru::platform::webview
