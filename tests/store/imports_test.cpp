/*
 * Follows an import from the creation of its job, through staged rows, to the commit that turns
 * them into transactions. A job and its staged rows are tied by the job id, and row numbers need
 * be unique just within one job. Rows must be staged before a commit, which uses them up, so a
 * second commit of the same job fails.
 */
#include "store/imports.h"
#include "store/imports_testing.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

class ImportsTest : public StoreTest {
 protected:
  // "status|finished|stats_json" of a job, finished being 1 when finished_at is set.
  std::string job(std::string_view job_id) {
    // The comparison yields 1 or 0 and relies on an unfinished job holding an empty string: a null
    // would make the whole joined text null.
    return query_text(fmt::format(
        "SELECT status || '|' || (finished_at != '') || '|' || stats_json FROM import_jobs "
        "WHERE job_id = '{}'",
        job_id));
  }

  static ImportStagingRow staged(int32_t row_no, std::string raw = R"({"a":1})") {
    return ImportStagingRow{row_no, std::move(raw), "", "{}"};
  }

  static std::vector<int64_t> row_numbers(const std::vector<json::Value>& rows) {
    std::vector<int64_t> out;
    // The fallback of -1 makes a missing row number show up as a mismatch.
    for (const auto& r : rows) out.push_back(json::get_int(r, "row_no", -1));
    return out;
  }
};

TEST_F(ImportsTest, AJobIdIsCreatedOnce) {
  ASSERT_TRUE(create_import_job("j1", "mint_csv", "first.csv"));
  auto again = create_import_job("j1", "other", "second.csv");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Failed to create import job: ")) << again.error();
  EXPECT_EQ(query_text("SELECT source_type || '|' || file_name FROM import_jobs"), "mint_csv|first.csv");
  EXPECT_EQ(job("j1"), "uploaded|0|{}");
  EXPECT_EQ(query_text("SELECT started_at FROM import_jobs").size(), 19u);
}

TEST_F(ImportsTest, StatusChangesStampOrClearTheFinishingTime) {
  ASSERT_TRUE(create_import_job("j1", "mint_csv", "f.csv"));
  struct Step {
    const char* status;
    std::optional<json::Value> stats;
    const char* expected;
  };
  // The steps run on one job, each from the state the last one left. Going back to mapped clears
  // the finishing time, while stats given as nullopt keep the earlier JSON. Stats need not be an
  // object: a plain string is stored with its quotes.
  const Step steps[] = {
      {"mapped", std::nullopt, "mapped|0|{}"},
      {"committed", json::Value{{"inserted", 3}, {"duplicates", 1}},
       R"(committed|1|{"duplicates":1,"inserted":3})"},
      {"mapped", std::nullopt, R"(mapped|0|{"duplicates":1,"inserted":3})"},
      {"failed", json::Value("bad file"), R"(failed|1|"bad file")"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.status);
    ASSERT_TRUE(set_import_job_status("j1", s.status, s.stats));
    EXPECT_EQ(job("j1"), s.expected);
  }
  // An unknown job is no error, and the count below shows that no row is created for it.
  EXPECT_TRUE(set_import_job_status("nope", "committed", std::nullopt));
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM import_jobs"), "1");
}

TEST_F(ImportsTest, StagedRowsReadBackInRowOrder) {
  EXPECT_TRUE(insert_import_staging_rows("j1", {}));
  EXPECT_TRUE(get_import_staging_rows("j1").empty());
  ASSERT_TRUE(insert_import_staging_rows(
      "j1", {staged(3), staged(1, "{not json"), ImportStagingRow{2, "[1,2]", "h2", R"({"amount":"-1"})"}}));
  ASSERT_TRUE(insert_import_staging_rows("j2", {staged(1)}));

  const auto rows = get_import_staging_rows("j1");
  ASSERT_EQ(row_numbers(rows), (std::vector<int64_t>{1, 2, 3}));
  // Raw text that does not parse reads back as null, and the row itself is kept.
  EXPECT_EQ(json::dump(rows[0]), R"({"mapped":{},"normalized_hash":"","raw":null,"row_no":1})");
  EXPECT_EQ(json::dump(rows[1]), R"({"mapped":{"amount":"-1"},"normalized_hash":"h2","raw":[1,2],"row_no":2})");
}

TEST_F(ImportsTest, AStagedRowNumberFailsTheSecondTimeAndEarlierRowsStay) {
  ASSERT_TRUE(insert_import_staging_rows("j1", {staged(1)}));
  // Row 2 goes in, row 1 clashes with the one already staged, and row 3 is never reached. The
  // batch is not undone, which leaves 1 and 2.
  auto status = insert_import_staging_rows("j1", {staged(2), staged(1), staged(3)});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Failed to insert staging row: ")) << status.error();
  EXPECT_EQ(row_numbers(get_import_staging_rows("j1")), (std::vector<int64_t>{1, 2}));
}

TEST_F(ImportsTest, ClearingRemovesOnlyThatJobsRows) {
  ASSERT_TRUE(insert_import_staging_rows("j1", {staged(1), staged(2)}));
  ASSERT_TRUE(insert_import_staging_rows("j2", {staged(1)}));
  ASSERT_TRUE(clear_import_staging("j1"));
  EXPECT_TRUE(get_import_staging_rows("j1").empty());
  EXPECT_EQ(get_import_staging_rows("j2").size(), 1u);
  exec("CREATE TRIGGER refuse BEFORE DELETE ON import_rows_staging BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(clear_import_staging("j2").error(), "Failed to cleanup staging: refused");
}

TEST_F(ImportsTest, AnUnreadableStagedRowIsSkipped) {
  ASSERT_TRUE(insert_import_staging_rows("j1", {staged(1)}));
  // 4294967296 is 2 to the power 32, too large for the 32-bit row number, and x'7b7d' holds the
  // bytes of {} as a blob instead of text. Each is skipped with one log line.
  exec("INSERT INTO import_rows_staging (job_id, row_no, raw_json, normalized_hash) "
       "VALUES ('j1', 4294967296, '{}', ''), ('j1', 5, x'7b7d', '')");
  log::Capture capture;
  EXPECT_EQ(row_numbers(get_import_staging_rows("j1")), (std::vector<int64_t>{1}));
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 2u);
}

// The commit frees the staging pages its own way; the connection's setting for
// deleted content must come back whatever it was and however the commit ends.
TEST_F(ImportsTest, ACommitLeavesTheSecureDeleteSettingAsItFoundIt) {
  // Each setting is paired with the number SQLite reports for it.
  const std::pair<const char*, const char*> settings[] = {{"OFF", "0"}, {"ON", "1"}, {"FAST", "2"}};
  for (const auto& [setting, reads_as] : settings) {
    SCOPED_TRACE(setting);
    exec(fmt::format("PRAGMA secure_delete={}", setting));
    const std::string job_id = fmt::format("j{}", reads_as);
    // Builds one transaction per staged row. The job id is part of the transaction id, as row
    // numbers 1 and 2 recur in each round and would otherwise repeat ids.
    const auto plan = [&](const ImportStagingView& staged, ImportCommitRow& row) {
      row.tx = tx(fmt::format("imp_{}_{}", job_id, staged.row_no), "acc", "-1.00", "2025-01-02");
      return true;
    };
    ASSERT_TRUE(create_import_job_with_rows(job_id, "bank", "f.csv", {staged(1), staged(2)}));
    auto written = write_import_commit(job_id, plan);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->committed, 2);
    EXPECT_EQ(query_text("SELECT CAST(secure_delete AS TEXT) FROM pragma_secure_delete"), reads_as);
    EXPECT_FALSE(write_import_commit(job_id, plan));  // nothing staged any more
    // Checked again because the failed commit must restore the setting too.
    EXPECT_EQ(query_text("SELECT CAST(secure_delete AS TEXT) FROM pragma_secure_delete"), reads_as);
  }
  // Three settings with two rows each.
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM transactions"), "6");
  // The commit's small page cache is the store's usual one again.
  EXPECT_EQ(query_text("SELECT CAST(cache_size AS TEXT) FROM pragma_cache_size"), "-8192");
}

}  // namespace
}  // namespace kiru::store::testing
