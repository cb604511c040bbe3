// The import's writers of notes and tags over a connection its commit already holds,
// each statement prepared once. The store's own (its statement layer shows in them).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "store/db.h"

namespace kiru::store {

// The import's note (notes_testing.h: upsert_import_note) on a connection the caller
// already holds, prepared once for writers that store many notes in one operation.
// Not thread-safe.
class ImportNoteWriter {
 public:
  explicit ImportNoteWriter(Db& db) : db_(db) {}
  Status write(std::string_view tx_id, std::string_view note);

 private:
  Db& db_;
  std::optional<Statement> stmt_;
};

// The import's tag lookup and link (tags_testing.h has them one call each) on a
// connection the caller already holds, for writers that tag many rows in one
// operation: each statement is prepared once, and names found or created are
// remembered (folded as the lookup folds them).
// Not thread-safe; lives no longer than the caller's guard.
class ImportTagLinker {
 public:
  explicit ImportTagLinker(Db& db) : db_(db) {}
  ImportTagLinker(const ImportTagLinker&) = delete;
  ImportTagLinker& operator=(const ImportTagLinker&) = delete;

  // As get_or_create_import_tag.
  Result<std::string> tag_id(std::string_view name);
  // As add_import_tag_link.
  Status link(std::string_view tx_id, std::string_view tag_id);

 private:
  Db& db_;
  std::optional<Statement> find_, insert_, link_;
  std::unordered_map<std::string, std::string> known_;
};

}  // namespace kiru::store
