#include "categorize/payee_cache.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/process_state.h"
#include "common/result.h"
#include "common/text.h"
#include "platform/data_dir.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::categorize::payee_cache"

namespace kiru::categorize {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FILE_NAME = "payee_categories.json";
constexpr std::string_view TEMP_FILE_NAME = "payee_categories.json.tmp";

// Counterparties that name the payment service rather than the payee.
constexpr std::array<std::string_view, 9> PAYMENT_PROCESSORS = {
    "toast", "venmo", "zelle", "paypal", "square", "stripe", "clover", "cashapp", "cash app"};

struct PayeeCache {
  std::mutex mu;
  std::optional<PayeeMap> map;  // absent until the first load or save
  files::FileStamp stamp;       // the file version `map` was read from or saved as
};

PayeeCache PAYEE_CACHE;

// Serialises whole saves, from reading the newest file to the rename, within this
// process (and, with the file lock, across processes).
std::mutex PAYEE_SAVE_MUTEX;

bool is_payment_processor(std::string_view name) {
  for (std::string_view p : PAYMENT_PROCESSORS) {
    if (name == p) return true;
  }
  return false;
}

fs::path cache_path(std::string_view name) { return platform::user_data_dir() / name; }

// The file's map, or an empty one when it is missing or not an object of strings.
PayeeMap read_payee_file() {
  std::string text;
  if (files::read_file_errno(cache_path(FILE_NAME), text) != 0) return {};
  const auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return {};
  PayeeMap map;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_string()) return {};
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

std::string serialise(const PayeeMap& map) {
  json::Value obj = json::Value::object();
  for (const auto& [key, category] : map) obj[key] = category;
  return json::dump_pretty(obj);
}

}  // namespace

void push_letters_as_words(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t len = text::char_len_at(text, i);
    if (len == 1 && (text::is_ascii_letter(c) || c == ' ' || c == '&' || c == '\'')) {
      out.push_back(c);
    } else {
      out.push_back(' ');
    }
    i += len;
  }
}

std::vector<std::string> take_significant_words(std::string_view text, size_t n) {
  std::vector<std::string> words;
  if (n == 0) return words;
  for (std::string_view word : text::split_whitespace(text)) {
    if (word.size() < 2) continue;
    words.emplace_back(word);
    if (words.size() == n) break;
  }
  return words;
}

std::string build_payee_cache_key(std::string_view description, std::string_view counterparty,
                                  double amount, std::string_view account_type) {
  std::string base;
  bool decided = false;
  if (!counterparty.empty()) {
    const std::string lowered = text::ascii_lower(counterparty);
    const std::string_view trimmed = text::trim(lowered);
    if (!is_payment_processor(trimmed)) {
      base = std::string(trimmed);
      decided = true;
    }
  }
  if (!decided) {
    const std::string lowered = text::ascii_lower(description);
    std::string letters;
    push_letters_as_words(lowered, letters);
    base = text::join(take_significant_words(letters, 5), " ");
    if (base.empty()) base = std::string(text::trim(lowered));
  }

  if (amount == 0.0 || !std::isfinite(amount)) return base;
  const bool credit = text::ascii_lower(account_type).find("credit") != std::string::npos;
  const bool money_in = credit ? amount < 0.0 : amount > 0.0;
  base += money_in ? "|in" : "|out";
  return base;
}

PayeeMap load_payee_cache() {
  std::lock_guard lock(PAYEE_CACHE.mu);
  // Another process may have saved since: the file's newest contents then count.
  const files::FileStamp now = files::file_stamp(cache_path(FILE_NAME));
  if (PAYEE_CACHE.map && now == PAYEE_CACHE.stamp) return *PAYEE_CACHE.map;
  PayeeMap map = read_payee_file();
  PAYEE_CACHE.map = map;
  PAYEE_CACHE.stamp = now;
  return map;
}

void save_payee_cache(const PayeeMap& map) {
  const fs::path temp = cache_path(TEMP_FILE_NAME);
  const fs::path target = cache_path(FILE_NAME);
  files::StoreLock lock(PAYEE_SAVE_MUTEX, target);

  PayeeMap merged = map;
  {
    std::lock_guard memory(PAYEE_CACHE.mu);
    if (PAYEE_CACHE.map && files::file_stamp(target) != PAYEE_CACHE.stamp) {
      // Another process saved after this one read: apply this save's changes (what
      // differs from the map held here) to the newest file instead of undoing its.
      const PayeeMap& base = *PAYEE_CACHE.map;
      merged = read_payee_file();
      for (const auto& [key, category] : map) {
        auto it = base.find(key);
        if (it == base.end() || it->second != category) merged[key] = category;
      }
      for (const auto& [key, category] : base) {
        if (!map.contains(key)) merged.erase(key);
      }
    }
    PAYEE_CACHE.map = merged;
  }

  const std::string text = serialise(merged);
  // Not files::replace_file: a failed rename falls back to writing the file in
  // place, and each step logs its own failure.
  if (int err = files::write_file_errno(temp, text, 0600); err != 0) {
    log::warn(LOG_TARGET, "[Categorizer] Failed to write temp payee cache: {}",
              files::os_error(err));
    return;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    log::warn(LOG_TARGET, "[Categorizer] Failed to rename payee cache: {}", files::os_error(errno));
    (void)files::write_file_errno(target, text, 0600);
  }
  std::lock_guard memory(PAYEE_CACHE.mu);
  PAYEE_CACHE.stamp = files::file_stamp(target);
}

void reset_payee_cache_for_tests() {
  std::lock_guard lock(PAYEE_CACHE.mu);
  PAYEE_CACHE.map.reset();
  PAYEE_CACHE.stamp = {};
}

const bool PAYEE_CACHE_STATE_REGISTERED = process_state::add(&reset_payee_cache_for_tests);

}  // namespace kiru::categorize

#undef LOG_TARGET
