// The compiled-in description of the desktop application: package names, the one
// window "main", the (empty) security block, build and packaging settings and the
// settings of the deep-link and updater plugins; and the package identity that
// names the running program. Built from constants and build-time settings, never
// from the environment; immutable once built, so safe to share between threads.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/semver.h"
#include "platform/url.h"

namespace kiru::context {

// One application window and the settings our window applies. Everything the
// window leaves to its defaults (position, size limits, theme, ...) is unset.
struct WindowSpec {
  std::string label;
  bool create = true;  // opened at start-up
  std::string url;     // a page of the embedded asset set
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
  bool maximized = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;           // focused at start
  bool file_drop = true;       // files dropped on the window are handled natively
  bool zoom_hotkeys = false;
};

// No content-security policy is configured here (the page carries its own), no
// custom headers, no file-system path opened to the page.
struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol = false;
};

struct AppDescription {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;  // reverse-domain application id (build-time setting)

  std::vector<WindowSpec> windows;  // created at start-up, in this order
  SecuritySettings security;
  bool global_page_api = false;  // the page uses the host's window.__KIRU__ channel only

  platform::Url dev_url;         // used by development builds only
  std::string frontend_dist;     // relative path of the page's build output
  std::vector<std::string> icons;

  // Plugin name to its settings: "deep-link" and "updater".
  std::unordered_map<std::string, json::Value> plugins;
};

// The program as it names itself.
struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view short_name;
};

// The program's version, as CMake's project(VERSION) sets it (kiru::VERSION).
std::string_view program_version();

// The texts parsed while the description and identity are built. Tests change one
// to see a failed parse.
struct DescriptionTexts {
  std::string_view version = program_version();
  std::string_view dev_url = "http://localhost:4200/";
};

// Error: the development address or the version text does not parse.
Result<AppDescription> build_app_description(const DescriptionTexts& texts = {});
Result<PackageIdentity> build_package_identity(const DescriptionTexts& texts = {});

}  // namespace kiru::context
