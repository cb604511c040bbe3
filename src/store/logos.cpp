/*
 * Keeps one row per domain, holding an image with its type, a not_found mark, or both. The two
 * writers upsert on the domain, so the later call decides through not_found whether an image is
 * served. get_merchant_logo_data filters on that flag, while has_merchant_logo_entry ignores it
 * and so tells a domain already tried from a new one.
 */
#include "store/logos.h"

#include "store/connection.h"
#include "store/db.h"

namespace kiru::store {
namespace {

// Binds the values and runs the statement; a failure is dropped.
template <class... Args>
void run_quietly(std::string_view sql, const Args&... args) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt) return;
  if (stmt->bind_all(args...)) (void)stmt->run();
}

}  // namespace

void save_merchant_logo(std::string_view domain, std::string_view bytes, std::string_view content_type) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(
      "INSERT INTO merchant_logos (domain, logo_data, content_type, not_found) VALUES (?1, ?2, ?3, 0) "
      "ON CONFLICT(domain) DO UPDATE SET logo_data = excluded.logo_data, "
      "content_type = excluded.content_type, not_found = 0, fetched_at = datetime('now')");
  if (!stmt) return;
  // The image goes in as a BLOB, an empty one included (never NULL).
  if (stmt->bind_text(1, domain) && stmt->bind_blob(2, bytes) && stmt->bind_text(3, content_type)) {
    (void)stmt->run();
  }
}

// The update leaves logo_data and content_type alone, so the flag by itself hides an earlier image
// until save_merchant_logo sets it back to 0.
void mark_merchant_logo_not_found(std::string_view domain) {
  run_quietly(
      "INSERT INTO merchant_logos (domain, not_found) VALUES (?1, 1) "
      "ON CONFLICT(domain) DO UPDATE SET not_found = 1, fetched_at = datetime('now')",
      domain);
}

bool has_merchant_logo_entry(std::string_view domain) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare("SELECT COUNT(*) FROM merchant_logos WHERE domain = ?1");
  if (!stmt || !stmt->bind_text(1, domain)) return false;
  auto stepped = stmt->step();
  // COUNT(*) yields a row even for an unknown domain, so absence shows as a count of 0, not as a
  // missing row.
  if (!stepped || !*stepped) return false;
  auto count = stmt->row().i64(0);
  return count && *count > 0;
}

std::optional<MerchantLogo> get_merchant_logo_data(std::string_view domain) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(
      "SELECT logo_data, content_type FROM merchant_logos "
      "WHERE domain = ?1 AND not_found = 0 AND logo_data IS NOT NULL");
  if (!stmt || !stmt->bind_text(1, domain)) return std::nullopt;
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return std::nullopt;
  const Row row = stmt->row();
  auto bytes = row.opt_blob(0);
  auto content_type = row.text(1);
  // `bytes` is tested at two levels: the outer one catches a failed read, the inner one a NULL. An
  // empty image passes both and is returned.
  if (!bytes || !*bytes || !content_type) return std::nullopt;
  return MerchantLogo{std::move(**bytes), std::move(*content_type)};
}

}  // namespace kiru::store
