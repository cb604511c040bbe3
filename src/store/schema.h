// The store's schema and the steps that bring an existing file up to date. Run by
// the connection's open routine under its one-time initialisation; exposed for
// tests. Not thread-safe: call only with exclusive use of the connection.
#pragma once
#include <string_view>

#include "common/result.h"

namespace kiru::store {

class Db;  // the statement layer (db.h), the store's own

// Every table and index, each CREATE ... IF NOT EXISTS (harmless on an existing file).
extern const std::string_view SCHEMA_BATCH;

// Runs the schema batch; the error is SQLite's message.
Status create_schema(Db& db);

// Adds the transaction columns older files lack, then the index over one of them.
// Failures (the duplicate-column error on current files) are ignored.
void migrate_schema(Db& db);

// Rebuilds budget_categories, empty, when an older file's table has no `category`
// column. Only a table-info read that ran to its end counts: when it cannot be
// prepared or fails while stepping (a busy or locked file), the table is kept.
void ensure_budget_categories_layout(Db& db);

// The store's generation: a number in `store_generation` that triggers set to a
// fresh random value on every write, through any connection of any process, to
// a table that holds the user's data (not to the computed results, which their
// writers declare as leaving the transactions alone, nor to logos or the
// import's staged rows). Creates the table, its
// row and the missing triggers in one transaction, after every other table
// exists; a file that has them all is only read. A failure is logged, and the
// store then goes by SQLite's data_version alone.
void install_store_generation(Db& db);

}  // namespace kiru::store
