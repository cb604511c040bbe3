/*
 * Fills the application description and the package identity from constants, build settings and
 * the two texts passed in. The texts are parameters so that a failed parse can be provoked; the
 * remaining values are fixed at compile time.
 */
#include "context/app_description.h"

#include "kiru_build_settings.h"
#include "kiru_version.h"

namespace kiru::context {

std::string_view program_version() { return VERSION; }

namespace {

constexpr std::string_view PRODUCT_NAME = "Kiru";
constexpr std::string_view UPDATE_PUBKEY = KIRU_UPDATE_PUBKEY;
// Stops the build when the configured key has any other length, so a missing or cut-off setting
// never reaches the updater settings below.
static_assert(UPDATE_PUBKEY.size() == 152);

WindowSpec main_window() {
  // Fields not set here keep the defaults of WindowSpec, such as resizable and visible.
  WindowSpec w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(PRODUCT_NAME);
  w.width = 1440.0;
  w.height = 960.0;
  w.maximized = true;
  return w;
}

}  // namespace

Result<AppDescription> build_app_description(const DescriptionTexts& texts) {
  AppDescription d;
  d.product_name = std::string(PRODUCT_NAME);
  // Copied without parsing: a malformed version passes here and is reported by
  // build_package_identity.
  d.version = std::string(texts.version);
  d.identifier = KIRU_APP_IDENTIFIER;
  d.windows.push_back(main_window());
  auto dev = platform::parse_url(texts.dev_url);
  if (!dev) return fail(std::move(dev.error()));
  d.dev_url = std::move(*dev);
  d.frontend_dist = "../web";
  d.icons = {"icons/kiru-icon.png", "icons/icon.ico", "icons/icon.icns"};

  json::Value deep_link = json::Value::object();
  deep_link["desktop"] = json::Value{{"schemes", json::Value::array({"kiru"})}};
  deep_link["mobile"] = json::Value::array();
  d.plugins.emplace("deep-link", std::move(deep_link));
  json::Value updater = json::Value::object();
  updater["endpoints"] = json::Value::array({fmt::format("https://{}/update.json", KIRU_UPDATE_HOST)});
  updater["pubkey"] = std::string(UPDATE_PUBKEY);
  d.plugins.emplace("updater", std::move(updater));
  return d;
}

Result<PackageIdentity> build_package_identity(const DescriptionTexts& texts) {
  auto version = parse_semver(texts.version);
  if (!version) return fail(std::move(version.error()));
  // The last three fields are views, which is sound because they point at string literals.
  return PackageIdentity{std::string(PRODUCT_NAME), std::move(*version), "", "Kiru desktop shell",
                         "kiru-shell"};
}

}  // namespace kiru::context
