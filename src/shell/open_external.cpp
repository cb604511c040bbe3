/*
 * Decides whether a link or folder path may leave the application and passes an accepted one to
 * the opener. The check runs first, so a refusal is reported even when there is no opener. Blanks,
 * control characters and invalid UTF-8 rule out links at once but not folders; other text is tried
 * as http or https, then mailto, then as a folder.
 */
#include "shell/open_external.h"

#include <sys/stat.h>

#include "common/text.h"

namespace kiru::shell {
namespace {

std::string refused(std::string_view target) {
  return fmt::format(
      "Refused to open `{}`: only http, https and mailto links and existing folders can be "
      "opened",
      text::quoted_excerpt(target));
}

bool has_control_or_blank(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The text after "scheme:" when `s` starts with that scheme (any case).
std::optional<std::string_view> after_scheme(std::string_view s, std::string_view scheme) {
  if (s.size() <= scheme.size() || s[scheme.size()] != ':') return std::nullopt;
  if (!text::ascii_iequals(s.substr(0, scheme.size()), scheme)) return std::nullopt;
  return s.substr(scheme.size() + 1);
}

bool is_existing_folder(std::string_view target) {
  // A relative path is refused before stat, which would resolve it against the working directory;
  // stat follows symbolic links, so a link to a folder passes.
  if (target.empty() || target.front() != '/') return false;
  struct stat st{};
  std::string path(target);
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status check_open_target(std::string_view target) {
  // The folder check and the opener would both see only the part before a NUL.
  if (target.find('\0') != std::string_view::npos) return fail(refused(target));
  if (target.empty() || has_control_or_blank(target) || !text::is_valid_utf8(target)) {
    if (is_existing_folder(target)) return ok();  // folder names may hold blanks
    return fail(refused(target));
  }
  for (std::string_view scheme : {"http", "https"}) {
    if (auto rest = after_scheme(target, scheme)) {
      // A host must follow "//".
      if (rest->size() < 3 || rest->substr(0, 2) != "//") return fail(refused(target));
      char first = (*rest)[2];
      if (first == '/' || first == '?' || first == '#') return fail(refused(target));
      return ok();
    }
  }
  if (auto rest = after_scheme(target, "mailto")) {
    if (rest->empty()) return fail(refused(target));
    return ok();
  }
  if (is_existing_folder(target)) return ok();
  return fail(refused(target));
}

Status open_external_target(const commands::AppHandle& app, std::string_view target) {
  if (auto checked = check_open_target(target); !checked) return checked;
  commands::Opener opener = app.opener();
  if (!opener) return fail("no system opener is available");
  return opener({"xdg-open", std::string(target)});
}

}  // namespace kiru::shell
