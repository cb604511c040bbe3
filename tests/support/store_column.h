// Reading the store's rows in a test: the first column of a query. Only test
// programs that link the store include it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "store/db.h"

namespace kiru::test {

// The first column of every row, as text: "NULL" for a null, an integer in decimal,
// "?" for any other value; one "prepare failed: …" element when the query is bad.
inline std::vector<std::string> column(std::string_view sql) {
  std::vector<std::string> out;
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt) return {"prepare failed: " + stmt.error()};
  for (;;) {
    auto stepped = stmt->step();
    if (!stepped || !*stepped) break;
    const store::Row row = stmt->row();
    if (auto value = row.opt_text(0)) {
      out.push_back(*value ? **value : "NULL");
    } else {
      auto number = row.i64(0);
      out.push_back(number ? std::to_string(*number) : "?");
    }
  }
  return out;
}

}  // namespace kiru::test
