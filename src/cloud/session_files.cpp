/*
 * Turns the session records into JSON text and back, and carries such text to and from protected
 * files. For saving, record_text gives the text that write_protected_file protects, encodes and
 * stores. For loading, read_file_text, unprotect_file_text and one of the parsers run in that
 * order, each taking the result of the step before. The functions share no state and report bad
 * input through their results.
 */
#include "cloud/session_files.h"

#include <fstream>
#include <iterator>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/protect.h"

namespace kiru::cloud {
namespace {

// A text or null member; none when absent or null, an error for another type.
Result<std::optional<std::string>> text_or_null(const json::Value& obj, const char* key) {
  // The two layers of the result differ: {"passphrase": null} succeeds with an empty optional,
  // while {"passphrase": 5} is an error. Callers must check the outer result before they use the
  // inner one.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return failf("invalid type for `{}`: expected a string", key);
  return std::optional<std::string>(it->get<std::string>());
}

Result<json::Value> parse_object(std::string_view text) {
  auto parsed = json::parse_no_duplicates(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("invalid type: expected an object");
  return std::move(*parsed);
}

// Unlike the text members, null is not accepted here: it fails the boolean test, as do 0, 1 and
// "true".
Result<bool> required_enabled(const json::Value& obj) {
  auto it = obj.find("enabled");
  if (it == obj.end()) return fail("missing field `enabled`");
  if (!it->is_boolean()) return fail("invalid type for `enabled`: expected a boolean");
  return it->get<bool>();
}

json::Ordered text_value(const std::optional<std::string>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

}  // namespace

std::string record_text(const AuthState& r) {
  json::Ordered o = json::Ordered::object();
  // The ordered object keeps insertion order, so the order of these assignments is the key order
  // in the file.
  o["auth_token"] = text_value(r.auth_token);
  o["refresh_token"] = text_value(r.refresh_token);
  // The account is held in the unordered JSON type, so it is dumped and parsed again to become an
  // ordered value. Should that parse fail, null is written in its place.
  o["account_info"] = r.account_info
                         ? json::parse_ordered(json::dump(*r.account_info)).value_or(nullptr)
                         : json::Ordered(nullptr);
  // The account info is the cloud's answer, so its layout is bounded too.
  return json::dump_pretty_bounded(o);
}

std::string record_text(const RelayConfig& r) {
  json::Ordered o = json::Ordered::object();
  o["enabled"] = r.enabled;
  o["passphrase"] = text_value(r.passphrase);
  return json::dump_pretty(o);
}

std::string record_text(const MobileConfig& r) {
  json::Ordered o = json::Ordered::object();
  o["enabled"] = r.enabled;
  return json::dump_pretty(o);
}

Result<AuthState> parse_auth_state(std::string_view text) {
  auto obj = parse_object(text);
  if (!obj) return fail(obj.error());
  AuthState r;
  auto token = text_or_null(*obj, "auth_token");
  if (!token) return fail(token.error());
  auto refresh = text_or_null(*obj, "refresh_token");
  if (!refresh) return fail(refresh.error());
  r.auth_token = std::move(*token);
  r.refresh_token = std::move(*refresh);
  // The account may be of any JSON type; only null and a missing key are treated as none.
  if (auto it = obj->find("account_info"); it != obj->end() && !it->is_null()) {
    r.account_info = *it;
  }
  return r;
}

Result<RelayConfig> parse_relay_config(std::string_view text) {
  auto obj = parse_object(text);
  if (!obj) return fail(obj.error());
  auto enabled = required_enabled(*obj);
  if (!enabled) return fail(enabled.error());
  auto passphrase = text_or_null(*obj, "passphrase");
  if (!passphrase) return fail(passphrase.error());
  return RelayConfig{*enabled, std::move(*passphrase)};
}

Result<MobileConfig> parse_mobile_config(std::string_view text) {
  auto obj = parse_object(text);
  if (!obj) return fail(obj.error());
  auto enabled = required_enabled(*obj);
  if (!enabled) return fail(enabled.error());
  return MobileConfig{*enabled};
}

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

Result<std::string> unprotect_file_text(std::string_view file_text) {
  // Trimming comes first because the decoder is strict, and a line end after the base64 text would
  // otherwise make it fail.
  auto blob = base64::decode(text::trim(file_text));
  if (!blob) return fail(blob.error());
  auto plain = platform::dpapi_unprotect(*blob);
  if (!plain) return fail(plain.error());
  if (auto bad = text::utf8_error(*plain)) return fail(*bad);
  return std::move(*plain);
}

// Protection runs before the file is touched, so when it fails the old file stays as it was.
Status write_protected_file(const std::filesystem::path& path, std::string_view json_text) {
  auto blob = platform::dpapi_protect(json_text);
  if (!blob) return fail(blob.error());
  (void)files::replace_file(path, base64::encode(*blob), 0600);
  return ok();
}

}  // namespace kiru::cloud
