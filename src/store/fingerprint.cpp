#define LOG_TARGET "kiru::store::fingerprint"
#include "store/fingerprint.h"

#include <mutex>
#include <set>

#include "common/crypto.h"
#include "common/log.h"
#include "common/process_state.h"
#include "common/result.h"
#include "store/connection.h"
#include "store/db.h"

namespace kiru::store {

namespace {

// The fingerprints that failed last time: one warning while a failure lasts, not
// one for every key that is built meanwhile.
std::mutex failing_mutex;
std::set<std::string, std::less<>> failing;

const bool FAILING_STATE_REGISTERED = process_state::add([] {
  std::lock_guard lock(failing_mutex);
  failing.clear();
});

// True the first time `what` fails after a success (or ever).
bool newly_failing(std::string_view what, bool failed) {
  std::lock_guard lock(failing_mutex);
  if (!failed) {
    if (auto it = failing.find(what); it != failing.end()) failing.erase(it);
    return false;
  }
  return failing.emplace(what).second;
}

Result<std::string> selected_text(std::string_view sql) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto stepped = stmt->step();
  if (!stepped) return fail(stepped.error());
  if (!*stepped) return fail("the query gave no row");
  return stmt->row().text(0);
}

}  // namespace

std::string fingerprint_of_query(std::string_view what, std::string_view sql) {
  auto text = selected_text(sql);
  if (newly_failing(what, !text)) {
    log::warn(LOG_TARGET, "[ZurivoVirid] {} fingerprint cannot be read, caches are bypassed: {}", what,
              text.error());
  }
  return text ? crypto::sha256_hex(*text) : std::string();
}

std::string cache_key_of(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (std::string_view part : parts) {
    if (part.empty()) return {};
    if (!key.empty()) key += '|';
    key += part;
  }
  return key;
}

}  // namespace kiru::store

#undef LOG_TARGET
