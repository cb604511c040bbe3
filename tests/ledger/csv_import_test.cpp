// The CSV import: the row hash and the file rules as functions, the four steps
// through their bodies on a scratch store, and the commands through the real
// program's `kiru invoke`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/uuid.h"
#include "ledger/csv_import.h"
#include "ledger/import_hash.h"
#include "ledger/import_hash_testing.h"
#include "ledger/import_row_text.h"
#include "ledger_fixture.h"
#include "store/imports.h"
#include "store/imports_testing.h"
#include "store/tags.h"

namespace kiru::ledger::testing {
namespace {

using json::Value;
using Strings = std::vector<std::string>;

// ---- Row hash ----

TEST(ImportRowHash, HashesTheNormalisedText) {
  // This digest is written out, while the table below computes its expected values with the
  // program's own sha256_hex. It therefore also pins the digest, which must not change, since a
  // different hash would no longer match the same transaction.
  EXPECT_EQ(hash_import_row("2024-03-05", -1234.5, "  CORNER-SHOP #12,  Main St. "),
            "218556e3403951266c04ea9d20ebdd1a3b65a5dc5d376cef30f521d723a661b0");
  // `text` is the line that gets hashed: date, size of the amount with two decimals, and
  // description, joined by bars. 0.125 and 0.375 are exact in binary, so they are true ties and
  // round to the even digit, 0.12 and 0.38. Negative zero gives 0.00 without a sign. Punctuation
  // goes, and runs of white space, the no-break space included, become one space.
  struct Case {
    double amount;
    std::string description, text;
  } cases[] = {
      {-1234.5, "  CORNER-SHOP #12,  Main St. ", "2024-03-05|1234.50|cornershop 12 main st"},
      {0.125, "x", "2024-03-05|0.12|x"},
      {0.375, "x", "2024-03-05|0.38|x"},
      {-0.0, "", "2024-03-05|0.00|"},
      {12.5, "Caf\u00e9\tBar\u00a0\u2167 \u00bd", "2024-03-05|12.50|caf\u00e9 bar \u2167 \u00bd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash_import_row("2024-03-05", c.amount, c.description), crypto::sha256_hex(c.text))
        << c.text;
  }
  // Only ASCII letters are lowered, so the two accented capitals and small letters stay different
  // and the hashes differ.
  EXPECT_NE(hash_import_row("d", 1, "Caf\u00e9"), hash_import_row("d", 1, "CAF\u00c9"));
  EXPECT_EQ(hash_import_row("d", 1, "Cafe."), hash_import_row("d", 1, "cafe"));
  // The sign is left out of the hash, so a charge and a refund of the same size, date and text
  // count as the same row.
  EXPECT_EQ(hash_import_row("d", 12.5, "x"), hash_import_row("d", -12.5, "x"));
  // The date goes in as the text given. Callers must pass the padded form, or the same day would
  // give two hashes.
  EXPECT_NE(hash_import_row("2024-03-05", 1, "x"), hash_import_row("2024-3-5", 1, "x"));
  EXPECT_EQ(strip_to_alnum_and_whitespace("a-b\u0007 \u00e9!\u0661"), "ab \u00e9\u0661");

  // Plain ASCII takes a shorter way than other text; both give the hash of the
  // same normalised line, for every character alone and between words.
  ImportRowHasher hasher;
  // The output string is handed in again on each round, so a call that added to the old hash
  // instead of replacing it would show.
  std::string reused;
  for (int c = 0; c < 0x80; ++c) {
    const std::string ascii = fmt::format("  Ab{}9 {}z ", static_cast<char>(c), static_cast<char>(c));
    const std::string with_other = ascii + "\u00e9";
    const std::string words = text::ascii_lower(ascii);
    hasher.hash("d", -2.5, ascii, reused);
    EXPECT_EQ(reused, hash_import_row("d", 2.5, ascii)) << c;
    std::string expected_line = "d|2.50|";
    bool first = true;
    // The words are views into this string, so it has to be a named variable that outlives the
    // loop.
    const std::string stripped = strip_to_alnum_and_whitespace(words);
    for (std::string_view word : text::split_whitespace(stripped)) {
      if (!first) expected_line += ' ';
      expected_line += word;
      first = false;
    }
    EXPECT_EQ(reused, crypto::sha256_hex(expected_line)) << c;
    hasher.hash("d", 2.5, with_other, reused);
    EXPECT_EQ(reused, crypto::sha256_hex(expected_line + (first ? "" : " ") + "\u00e9")) << c;
  }
}

// ---- File rules ----

TEST(CsvLine, FieldsQuotesAndTrimming) {
  // A quote may open in the middle of a field: ab"c,d"e is one field, abc,de. A doubled quote
  // inside quotes stands for one quote and does not close them, so in "x"",y the comma is still
  // quoted and the field is x",y. White space is trimmed after the quotes are taken off, an ending
  // delimiter gives an empty last field, and an empty line has one empty field.
  struct Case {
    std::string line;
    Strings fields;
  } cases[] = {
      {R"("a,b","x""y",5)", {"a,b", "x\"y", "5"}},
      {R"(ab"c,d"e)", {"abc,de"}},
      {"", {""}},
      {R"( " a " ,b,)", {"a", "b", ""}},
      {R"("open,never closed)", {"open,never closed"}},
      {R"("x"",y)", {"x\",y"}},
      {"\u00a0caf\u00e9\u3000,2", {"caf\u00e9", "2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_csv_line(c.line, ','), c.fields) << c.line;
  // Only the chosen delimiter splits; the comma is then ordinary text.
  EXPECT_EQ(parse_csv_line("a;b,c", ';'), (Strings{"a", "b,c"}));
}

TEST(CsvLine, DelimiterVoteOfTheHeader) {
  // The delimiter seen most often outside quotes wins: "a;b;c,d\te" has two semicolons against one
  // comma and one tab. On a tie the comma goes before the tab and the tab before the semicolon. A
  // header with none of them is read with the comma.
  struct Case {
    std::string header;
    char delimiter;
  } cases[] = {{"a;b;c", ';'},          {"a\tb", '\t'},      {"a,b\tc", ','},
               {"\"a,b\";c", ';'},      {"", ','},           {"abc", ','},
               {"a\tb;c", '\t'},        {"a;b;c,d\te", ';'}, {"\"a\tb\",c", ','}};
  for (const Case& c : cases) EXPECT_EQ(choose_csv_delimiter(c.header), c.delimiter) << c.header;
}

TEST(CsvLine, ColumnDetection) {
  auto detect = [](Strings headers, std::string source = "bank") {
    return detect_import_columns(headers, source);
  };
  // The first header with the word takes the description, so "original description" fills both
  // roles here and the plain one after it is not used.
  EXPECT_EQ(detect({"date", "original description", "description"}),
            Value({{"date_col", 0}, {"description_col", 1}, {"original_description_col", 1}}));
  // Split columns are told apart by name: the debit goes to amount_col and the credit to a key of
  // its own.
  EXPECT_EQ(detect({"Debit", "Credit"}), Value({{"amount_col", 0}, {"credit_col", 1}}));
  EXPECT_EQ(detect({"Type of charge"}), Value::object());
  EXPECT_EQ(detect({"Transaction Type"}), Value({{"transaction_type_col", 0}}));
  // With a byte order mark in front, "Type" is not found, while "Date" in the next check still is.
  EXPECT_EQ(detect({"\ufeffType", "Amount"}), Value({{"amount_col", 1}}));
  EXPECT_EQ(detect({"\ufeffDate"}), Value({{"date_col", 0}}));
  // Where two headers fit one role, the first is kept: Labels takes the tags from Tags. Memo
  // serves as the description because no better header is there, and Notes keeps the notes.
  EXPECT_EQ(detect({"Labels", "Tags", "Notes", "Memo", "Category"}),
            Value({{"category_col", 4}, {"description_col", 3}, {"notes_col", 2}, {"tags_col", 0}}));
  // The source name is matched exactly. "Mint" is read by its headers like any bank, while "mint"
  // and "mint_csv" below give a fixed set of nine columns whatever the headers are, even for an
  // empty list.
  EXPECT_EQ(detect({"Date"}, "Mint"), Value({{"date_col", 0}}));
  const Value mint = {{"account_col", 6}, {"amount_col", 3}, {"category_col", 5},
                      {"date_col", 0},    {"description_col", 1}, {"notes_col", 8},
                      {"original_description_col", 2}, {"tags_col", 7}, {"transaction_type_col", 4}};
  EXPECT_EQ(detect({"x"}, "mint"), mint);
  EXPECT_EQ(detect({}, "mint_csv"), mint);
}

TEST(CsvLine, DatesAreReadByThePatternsAndWrittenPadded) {
  // Slashed dates are read month first, and day first only when the first number cannot be a
  // month: 03/04/2024 is March 4, 13/01/2024 is January 13, 13/13/2024 is none. Two-digit years
  // turn at 69: 68 is 2068 and 69 is 1969. The day must exist, so February 29 is read in 2024 and
  // refused in 2023. A time after the date is dropped, but other trailing words make the text
  // unreadable.
  struct Case {
    std::string text;
    std::optional<std::string> date;
  } cases[] = {
      {"2024-01-05", "2024-01-05"}, {"2024-1-5", "2024-01-05"},   {"1/5/2024", "2024-01-05"},
      {"01/05/2024", "2024-01-05"}, {"03/04/2024", "2024-03-04"}, {"13/01/2024", "2024-01-13"},
      {"1/5/24", "2024-01-05"},     {"01-05-2024", "2024-01-05"}, {"2024-02-29", "2024-02-29"},
      {"02/30/2024", std::nullopt}, {"2024-01-05 10:00", "2024-01-05"}, {"", std::nullopt},
      {"2023-02-29", std::nullopt}, {"20245-01-01", std::nullopt}, {"2024-001-05", std::nullopt},
      {"13/13/2024", std::nullopt}, {"2024/01/05", "2024-01-05"},
      // Forms banks write besides the five patterns, and times after a date.
      {"6/12/15", "2015-06-12"},    {"6/12/69", "1969-06-12"},    {"6/12/68", "2068-06-12"},
      {"25.12.2024", "2024-12-25"}, {"25.12.24", "2024-12-25"},   {"20250102", "2025-01-02"},
      {"12-Dec-2019", "2019-12-12"}, {"04 Nov 2009", "2009-11-04"}, {"Dec 15, 2026", "2026-12-15"},
      {"December 15, 2026", "2026-12-15"}, {"15 sept 2026", "2026-09-15"}, {"13-09-2017", "2017-09-13"},
      {"2018-02-26 17:43:35", "2018-02-26"}, {"2018-02-26T17:43:35Z", "2018-02-26"},
      {"2018-02-26T17:43:35.120+01:00", "2018-02-26"}, {"1/5/2024 3:04 PM", "2024-01-05"},
      {"2025013", std::nullopt},    {"20251302", std::nullopt},   {"Dex 15, 2026", std::nullopt},
      {"2018-02-26 late", std::nullopt}, {"31.02.2024", std::nullopt}, {"13-09-17", "2017-09-13"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_import_date(c.text), c.date) << c.text;
}

TEST(CsvLine, AmountsAsBanksWriteThem) {
  // With both marks present the last one is the decimal mark, so 1,234.56 and 1.234,56 are equal.
  // A single mark followed by three digits groups thousands, as in 1.234, unless the whole part is
  // 0, as in 0.125. Brackets and a trailing minus mean a negative amount. Text that cannot be read
  // gives 0, which is also the answer for a real zero, so this value alone does not tell a bad
  // amount from an empty one.
  struct Case {
    std::string text;
    double amount;
  } cases[] = {{"$1,234.56", 1234.56}, {"(12.00)", -12}, {"\u20ac5", 5},    {"1.234,56", 1234.56},
               {"-5", -5},             {" 7 ", 7},      {"nan", 0},         {"inf", 0},
               {"-Infinity", 0},       {"1e3", 1000},   {"1e999", 0},       {"", 0},
               {"12 34", 0},           {"+.5", 0.5},    {"$ 3", 3},
               // Decimal commas, group marks, signs and currencies as exports write them.
               {"-8,78", -8.78},       {"-1.234,56", -1234.56}, {"11'373.94", 11373.94},
               {"2 450,00", 2450},     {"2\u00a0450,00", 2450}, {"1.234", 1234},  {"1,5", 1.5},
               {"0.125", 0.125},       {"12,345,678.90", 12345678.9}, {"\u00a312.00", 12},
               {"\u20ac 8,50", 8.5},   {"- $21.59", -21.59}, {"$-21.59", -21.59}, {"-1.00 USD", -1},
               {"CHF 3.20", 3.2},      {"R$ 1.234,56", 1234.56}, {"S$5.00", 5}, {"(30.00)", -30},
               {"30.00-", -30},        {"(\u00a3 7.10)", -7.1}, {"12.00 CR", 0}, {"1.234.56", 0},
               {"1,23,456.00", 0},     {"--5", 0},      {"(5.00)-", 0},     {"5 EURO", 0},
               {"USD", 0},             {"1.", 1}};
  for (const Case& c : cases) EXPECT_EQ(read_import_amount(c.text), c.amount) << c.text;
}

TEST(CsvLine, Latin1IsOneCharacterPerByte) {
  // Each byte becomes the character of the same number, so no byte can fail to decode. 0x80
  // becomes U+0080 and not the euro sign that Windows-1252 has there.
  EXPECT_EQ(decode_latin1("a\x80\xe9\xff"), "a\u0080\u00e9\u00ff");
}

// The direct read of a staged row's members answers as the parser does, for
// the texts the steps write and for every other shape that reaches it.
TEST(CsvLine, StagedMembersReadAsTheParserReadsThem) {
  // The results come back by position in this list: slot 0 is the amount, slot 1 the date, slot 2
  // the tags.
  constexpr std::string_view NAMES[] = {"amount", "date", "tags"};
  const std::string_view texts[] = {
      R"({"amount":"-1.00","date":"2024-01-05","tags":"a, b"})",
      R"({"date":"2024-01-05","other":"x","amount":"2.00"})",
      R"({"amount":"a\"b\\c\/d\n\t\r\b\f"})",
      R"({"amount":"1","amount":"2"})",
      R"({"amount":"1","amount":2})",
      R"({"amount":"\u00e9","date":"x"})",
      "{\"amount\":\"caf\u00e9\"}",
      "{\"amount\":\"\xff\"}",
      "{\"amount\":\"a\tb\"}",
      R"({"amount":"1","tags":["x"],"date":"d"})",
      R"({"amount":"1"} )",
      R"({ "amount":"1"})",
      R"({"amount":"1"}x)",
      R"({"amount":"1")",
      R"({"amount":"1",})",
      R"({"am\u006fount":"1"})",
      R"({"date":null})",
      R"({})",
      R"([])",
      R"("amount")",
      "",
  };
  std::string fast[3], parsed[3];
  for (std::string_view text : texts) {
    // The slot is filled before each read, so a text without a date must overwrite it. Staged rows
    // are read one after another into the same strings, and a value left from the row before would
    // be taken for this row's.
    fast[1] = "left over";
    read_staged_string_members(text, NAMES, fast);
    json::read_string_members(text, NAMES, parsed);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fast[i], parsed[i]) << text << " " << NAMES[i];
  }
}

// ---- The four steps on a scratch store ----

class CsvImportTest : public LedgerTest {
 protected:
  // The default name is the same on each call, so a later file replaces the earlier one on disk.
  // That does no harm to earlier jobs, whose rows are already staged.
  fs::path csv(std::string_view bytes, std::string name = "bank.csv") {
    const fs::path path = root() / name;
    categorize::testing::write_file(path, bytes);
    return path;
  }

  // A failed preview is recorded as a test failure and gives an empty job id, so the steps after
  // it then fail too.
  std::string preview(std::string_view bytes, const std::string& source = "bank") {
    auto answer = preview_import(csv(bytes).string(), source);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? (*answer)["job_id"].get<std::string>() : "";
  }

  // An empty mapping means the default columns: date 0, amount 1, description 2. Tests whose files
  // have these three first can leave it out.
  Value map(const std::string& job, const Value& mapping = Value::object()) {
    auto answer = map_import_job(job, mapping);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Value();
  }

  // The mapped transaction of each staged row, by row number.
  std::map<int64_t, Value> mapped(const std::string& job) {
    // Rows dropped by the mapping have no key here. Indexing the result with such a number would
    // quietly add a null value, which is why the tests check its size first or use numbers known
    // to be kept.
    std::map<int64_t, Value> out;
    for (const Value& row : store::get_import_staging_rows(job)) out[row["row_no"].get<int64_t>()] = row["mapped"];
    return out;
  }

  Value commit(const std::string& job, const Value& options = Value::object()) {
    auto answer = commit_import_job(job, options);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Value();
  }

  // "account|amount|date|description|source|job" of each stored transaction by description.
  static Strings stored() {
    // The job id is random, so only whether one is set is shown: 0 for a stored bank transaction,
    // 1 for an imported one.
    return column(
        "SELECT account_id || '|' || amount || '|' || date || '|' || description || '|' || "
        "source_type || '|' || (import_job_id != '') FROM transactions ORDER BY description, amount");
  }
};

TEST_F(CsvImportTest, PreviewStagesRowsAndSamples) {
  // The file has what a row can do to the staging: a header name used twice, a row with a field
  // too many, an empty line, a line of spaces, a short row, and CRLF endings after LF ones.
  std::string text = "Date,Amount,Description,Date\n2024-01-05,1,A,x,extra\n\n  \n2024-01-06,2\n";
  for (int i = 0; i < 11; ++i) text += fmt::format("2024-02-{:02},{},R{}\r\n", i + 1, i, i);
  auto answer = preview_import(csv(text).string(), "bank");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["headers"], Value({"Date", "Amount", "Description", "Date"}));
  EXPECT_EQ((*answer)["detected_columns"],
            Value({{"amount_col", 1}, {"date_col", 0}, {"description_col", 2}}));
  // Two rows above and eleven from the loop are 13; the two blank lines are not rows.
  EXPECT_EQ((*answer)["row_count"], 13);
  const Value& samples = (*answer)["sample_rows"];
  ASSERT_EQ(samples.size(), 10u);
  // Samples are keyed by header, so the second Date column overwrites the first and shows "x". The
  // fifth field has no header and does not appear.
  EXPECT_EQ(samples[0], Value({{"Amount", "1"}, {"Date", "x"}, {"Description", "A"}}));
  EXPECT_EQ(samples[1], Value({{"Amount", "2"}, {"Date", ""}, {"Description", ""}}));
  // The samples stop at ten. The first two are the rows typed above, so the tenth is R7, and its
  // text has no carriage return left.
  EXPECT_EQ(samples[9]["Description"], "R7");

  const std::string job = (*answer)["job_id"].get<std::string>();
  EXPECT_TRUE(uuid::is_uuid(job));
  EXPECT_EQ(first("SELECT status || '|' || file_name || '|' || source_type FROM import_jobs"),
            "uploaded|bank.csv|bank");
  const auto rows = store::get_import_staging_rows(job);
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0]["row_no"], 1);
  // Row numbers count the lines after the header, blank ones included. The second row is therefore
  // number 4, and R10 is number 15, which lets an error point to the right line of the file.
  EXPECT_EQ(rows[1]["row_no"], 4);
  EXPECT_EQ(rows[12]["row_no"], 15);
  EXPECT_EQ(first("SELECT raw_json FROM import_rows_staging WHERE row_no = 1"),
            R"({"fields":["2024-01-05","1","A","x","extra"],"headers":["Date","Amount","Description","Date"]})");
  // Both columns are joined, so "{}" means that the hash is still empty and that no transaction
  // has been mapped.
  EXPECT_EQ(first("SELECT normalized_hash || mapped_tx_json FROM import_rows_staging WHERE row_no = 4"),
            "{}");
}

TEST_F(CsvImportTest, AHeaderPastAThousandColumnsIsRefusedBeforeAnyJob) {
  // The line starts with "date" and adds c1, c2 and so on, so it has exactly `columns` names.
  const auto header = [](size_t columns) {
    std::string line = "date";
    for (size_t i = 1; i < columns; ++i) line += fmt::format(",c{}", i);
    return line + "\n2024-01-01,1\n";
  };
  auto refused = preview_import(csv(header(1001)).string(), "bank");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to read file: too many columns (1001)");
  // The refusal comes before the job is created, so nothing has to be cleaned up after it.
  EXPECT_EQ(first("SELECT COUNT(*) FROM import_jobs"), "0");

  // The limit is inclusive: a thousand columns are still read.
  auto widest = preview_import(csv(header(1000)).string(), "bank");
  ASSERT_TRUE(widest) << widest.error();
  EXPECT_EQ((*widest)["headers"].size(), 1000u);
}

TEST_F(CsvImportTest, AFailedStagingLeavesNoJob) {
  // Row 1 is accepted before row 2 is refused. The job and its rows are one transaction, so both
  // checks at the end must find nothing.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON import_rows_staging WHEN new.row_no = 2 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto answer = preview_import(csv("date,amount\n2024-01-01,1\n2024-01-02,2\n").string(), "bank");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to insert staging row: refused");
  EXPECT_EQ(first("SELECT COUNT(*) FROM import_jobs"), "0");
  EXPECT_EQ(first("SELECT COUNT(*) FROM import_rows_staging"), "0");
}

TEST_F(CsvImportTest, MappingRules) {
  // The rows take the date and amount forms through the mapping together with the type column.
  // Rows 3 to 7 are shorter than the header, and the fields they lack are read as empty.
  const std::string job = preview(
      "date,amount,description,type,cat,cp,notes,tags,orig\n"
      "2024-1-5,\"$1,234.56\",  Shop  ,,Food,,n1,t1,Orig\n"
      "03/04/2024,(12.00),B,credit,,CP,,,Orig2\n"
      "13/01/2024,\u20ac5,C,DEBIT\n"
      "1/5/24,\"1.234,56\",D,debit\n"
      "02/30/2024,1,E\n"
      "2024-01-05 10:00,1,F\n"
      ",1,G\n"
      "01-05-2024,-5.00,H,Credit\n"
      "2024-01-06,-5,I,debit\n");
  // Each role gets its own column. With the default mapping only the first three would be filled,
  // as the second mapping below shows.
  const Value all = {{"date_col", 0},    {"amount_col", 1}, {"description_col", 2},
                     {"transaction_type_col", 3}, {"category_col", 4}, {"counterparty_col", 5},
                     {"notes_col", 6},   {"tags_col", 7},   {"original_description_col", 8}};
  // Rows 5 and 7 have no readable date and are dropped, and their original text is given back so
  // that the user can find them. Seven of the nine rows remain.
  EXPECT_EQ(map(job, all), Value({{"dropped_rows", {{{"date", "02/30/2024"}, {"row_no", 5}}, {{"date", ""}, {"row_no", 7}}}},
                                   {"error_count", 2}, {"job_id", job}, {"mapped_count", 7}, {"ok", true}}));
  auto rows = mapped(job);
  ASSERT_EQ(rows.size(), 7u);
  // Row 1 has no counterparty and takes the original description instead; row 2 below has one and
  // keeps it. Amounts are stored as text with two decimals, whatever the file's form.
  EXPECT_EQ(rows[1], Value({{"amount", "1234.56"}, {"category", "Food"}, {"counterparty", "Orig"},
                            {"date", "2024-01-05"}, {"description", "Shop"}, {"notes", "n1"},
                            {"original_description", "Orig"}, {"tags", "t1"}, {"tx_type", ""}}));
  EXPECT_EQ(rows[2]["amount"], "12.00");
  // Row 3 can only be read day first, yet 03/04/2024 in this file is still March 4.
  EXPECT_EQ(rows[2]["date"], "2024-03-04");
  EXPECT_EQ(rows[2]["counterparty"], "CP");
  // The word in the type column decides the sign, in any letter case: "DEBIT" makes 5 into -5.00,
  // and "Credit" makes row 8's -5.00 into 5.00. Row 9 is already negative and a debit, so its sign
  // stays and is not turned round.
  EXPECT_EQ(rows[3]["amount"], "-5.00");
  EXPECT_EQ(rows[3]["date"], "2024-01-13");
  EXPECT_EQ(rows[3]["tx_type"], "DEBIT");
  EXPECT_EQ(rows[4]["amount"], "-1234.56");
  EXPECT_EQ(rows[4]["date"], "2024-01-05");
  EXPECT_EQ(rows[6]["date"], "2024-01-05");
  EXPECT_EQ(rows[8]["amount"], "5.00");
  EXPECT_EQ(rows[8]["date"], "2024-01-05");
  EXPECT_EQ(rows[9]["amount"], "-5.00");
  // The hash takes the written date and the signed amount's size.
  EXPECT_EQ(first("SELECT normalized_hash FROM import_rows_staging WHERE row_no = 1"),
            hash_import_row("2024-01-05", 1234.56, "Shop"));
  EXPECT_EQ(first("SELECT raw_json FROM import_rows_staging WHERE row_no = 3"),
            R"({"fields":["13/01/2024","€5","C","DEBIT"]})");
  EXPECT_EQ(first("SELECT status FROM import_jobs"), "mapped");

  // Mapped again with the defaults: the fields stay, the dropped rows do not come back.
  EXPECT_EQ(map(job, {{"date_col", "3"}, {"amount_col", -1}, {"description_col", 3.5}})["mapped_count"], 7);
  rows = mapped(job);
  EXPECT_EQ(rows[9], Value({{"amount", "-5.00"}, {"category", ""}, {"counterparty", ""},
                            {"date", "2024-01-06"}, {"description", "I"}, {"notes", ""},
                            {"original_description", ""}, {"tags", ""}, {"tx_type", ""}}));
  // Without a type column the credit of row 8 is no longer applied and the file's own sign
  // returns. The mapping works from the staged fields and not from the amount mapped before.
  EXPECT_EQ(rows[8]["amount"], "-5.00");

  EXPECT_EQ(map_import_job("nope", Value::object()).error(), "No staging rows found for job nope");
}

// The mapping as it was first written: every staged row parsed, mapped as a
// JSON value, and the job's rows cleared and staged again. The mapping in place
// must leave exactly what this leaves.
Value map_by_clear_and_reinsert(const std::string& job, const Value& mapping) {
  // A column number is taken only if it is a whole number of zero or more. Anything else, or a
  // missing key, gives the fallback, which is no column at all for the optional roles.
  auto col = [&](const char* key, std::optional<size_t> fallback) -> std::optional<size_t> {
    const Value* v = json::find(mapping, key);
    if (v == nullptr || !v->is_number_integer() || (!v->is_number_unsigned() && v->get<int64_t>() < 0)) {
      return fallback;
    }
    return v->get<size_t>();
  };
  std::vector<store::ImportStagingRow> kept;
  int64_t errors = 0;
  DateOrder order;
  // This first pass looks at the dates of the whole job before any is read, because one row can
  // settle the order for the others: beside 13/09/2017, the date 01/09/2017 is September 1.
  for (const store::ImportStagingRow& row : store::get_import_staging_texts(job)) {
    const std::optional<Value> raw = json::parse(row.raw_json);
    const Value* list = raw && raw->is_object() ? json::find(*raw, "fields") : nullptr;
    const size_t date_col = *col("date_col", 0);
    if (list != nullptr && list->is_array() && date_col < list->size() && (*list)[date_col].is_string()) {
      order.note(text::trim((*list)[date_col].get<std::string>()));
    }
  }
  // The row is copied so that it can be changed and moved into `kept`, while its number stays the
  // staged one.
  for (store::ImportStagingRow row : store::get_import_staging_texts(job)) {
    const std::optional<Value> raw = json::parse(row.raw_json);
    Strings fields;
    const Value* list = raw && raw->is_object() ? json::find(*raw, "fields") : nullptr;
    if (list != nullptr && list->is_array()) {
      // A field that is no text becomes an empty one instead of being left out, so the fields
      // after it keep their column numbers.
      for (const Value& f : *list) fields.push_back(f.is_string() ? f.get<std::string>() : "");
    }
    auto field = [&](std::optional<size_t> i) { return i && *i < fields.size() ? fields[*i] : std::string(); };
    const auto date = read_import_date(text::trim(field(col("date_col", 0))), order.day_first());
    // A row whose JSON cannot be parsed has no fields, so its date is empty and it leaves here as
    // well. Dropped rows are not put into `kept`, which is how they vanish from the staging table.
    if (!date) {
      ++errors;
      continue;
    }
    double amount = read_import_amount(field(col("amount_col", 1)));
    const auto type_col = col("transaction_type_col", std::nullopt);
    const std::string tx_type = field(type_col);
    // The size is taken first and the sign set after it, so a debit already written negative stays
    // negative. A type that names no direction leaves the amount alone.
    if (type_col && type_direction(tx_type) == TypeDirection::OUT) amount = -std::fabs(amount);
    if (type_col && type_direction(tx_type) == TypeDirection::IN) amount = std::fabs(amount);
    const std::string description(text::trim(field(col("description_col", 2))));
    const std::string original = field(col("original_description_col", std::nullopt));
    std::string counterparty = field(col("counterparty_col", std::nullopt));
    if (counterparty.empty()) counterparty = original;
    const Value mapped{{"amount", numbers::format_fixed(amount, 2)}, {"category", field(col("category_col", std::nullopt))},
                       {"counterparty", counterparty}, {"date", *date}, {"description", description},
                       {"notes", field(col("notes_col", std::nullopt))}, {"original_description", original},
                       {"tags", field(col("tags_col", std::nullopt))}, {"tx_type", tx_type}};
    // Only the fields are written back, all of them, so the job can be mapped again with other
    // columns.
    row.raw_json = json::dump(Value{{"fields", fields}});
    // The hash uses the written date and the trimmed description, the same forms as in the mapped
    // transaction.
    row.normalized_hash = hash_import_row(*date, amount, description);
    row.mapped_tx_json = json::dump(mapped);
    kept.push_back(std::move(row));
  }
  EXPECT_TRUE(store::replace_import_staging_rows(job, kept));
  return Value({{"error_count", errors}, {"mapped_count", kept.size()}});
}

TEST_F(CsvImportTest, MappingInPlaceLeavesWhatClearingAndStagingAgainLeft) {
  const std::string file =
      "Date,Description,Amount,Type,Notes\n"
      "01/05/2024,\"Caf\u00e9 \"\"Au Lait\"\", Paris\",\"$1,234.50\",debit,n\\1\n"
      "2024-02-30,Bad date,1,credit,\n"
      "2024-01-06,\"tab\there\",-7,CREDIT,\"slash/ and \x01 control\"\n"
      "13/01/2024,  Shop  ,(3.00),,\n"
      "2024-01-07,only two\n";
  // The same file is staged twice, so that one job can be mapped by the program and the other by
  // the reference and then compared row by row.
  const std::string in_place = preview(file);
  const std::string reference = preview(file);
  // Rows no preview writes: members in another order, a field that is no
  // string, an escaped character, a text that is no JSON, and two rows that
  // cannot be read at all.
  for (const std::string& job : {in_place, reference}) {
    // 4294967296 is 2^32, the first row number that does not fit in 32 bits, and x'7b7d' stores
    // the bytes of {} as a blob where text is expected.
    exec("INSERT INTO import_rows_staging (job_id, row_no, raw_json, normalized_hash) VALUES "
         "('" + job + "', 20, '{\"headers\":[],\"fields\":[\"2024-03-01\",\"2\",\"Swapped\"]}', ''), "
         "('" + job + "', 21, '{\"fields\":[\"2024-03-02\",5,\"Number\"]}', ''), "
         "('" + job + "', 22, '{\"fields\":[\"2024-03-03\",\"1\",\"\\u00e9t\\u00e9\"]}', ''), "
         "('" + job + "', 23, '{\"fields\":[\"2024-03-04\",\"1\",\"x\"]', ''), "
         "('" + job + "', 24, x'7b7d', ''), "
         "('" + job + "', 4294967296, '{}', '')");
  }
  // The job id is left out because the two jobs differ in it; everything else must be equal to the
  // byte.
  const auto rows_of = [](const std::string& job) {
    return column("SELECT row_no || '|' || raw_json || '|' || normalized_hash || '|' || mapped_tx_json "
                  "FROM import_rows_staging WHERE job_id = '" + job + "' ORDER BY row_no");
  };
  // The mappings run one after the other on the same two jobs, so the second and third start from
  // rows a mapping has already rewritten. The second is empty and takes the amount from the
  // description column.
  const Value mappings[] = {
      {{"date_col", 0}, {"description_col", 1}, {"amount_col", 2}, {"transaction_type_col", 3}, {"notes_col", 4}},
      Value::object(),
      {{"date_col", 0}, {"description_col", 2}, {"amount_col", 1}, {"counterparty_col", 4}, {"tags_col", 3}},
  };
  for (const Value& mapping : mappings) {
    SCOPED_TRACE(json::dump(mapping));
    const Value answer = map(in_place, mapping);
    const Value expected = map_by_clear_and_reinsert(reference, mapping);
    EXPECT_EQ(answer["mapped_count"], expected["mapped_count"]);
    EXPECT_EQ(answer["error_count"], expected["error_count"]);
    EXPECT_EQ(rows_of(in_place), rows_of(reference));
  }
  // Of the file's five rows the one dated 2024-02-30 is dropped, which leaves four. Of the added
  // ones 20, 21 and 22 stay and 23, whose JSON is cut short, goes, which makes seven.
  EXPECT_EQ(rows_of(in_place).size(), 7u);
  // The two unreadable rows must be removed as well, since clearing the whole job would have
  // removed them.
  EXPECT_EQ(first("SELECT COUNT(*) FROM import_rows_staging WHERE row_no IN (24, 4294967296)"), "0");
}

// A trigger on the staging table must still see the mapping's inserts, and a
// table without one must get the same rows written in place.
TEST_F(CsvImportTest, MappingWritesTheSameRowsWhetherOrNotATriggerWatchesTheTable) {
  const std::string file =
      "Date,Description,Amount,Type\n"
      "01/05/2024,\"Caf\u00e9, Paris\",\"$1,234.50\",debit\n"
      "2024-02-30,Bad date,1,credit\n"
      "2024-01-06,  Shop  ,-7,CREDIT\n";
  const Value mapping = {{"date_col", 0}, {"description_col", 1}, {"amount_col", 2}, {"transaction_type_col", 3}};
  // The order is by rowid, so the rows must also come in the same sequence and not only have the
  // same content.
  const auto rows_of = [](const std::string& job) {
    return column("SELECT row_no || '|' || raw_json || '|' || normalized_hash || '|' || mapped_tx_json "
                  "FROM import_rows_staging WHERE job_id = '" + job + "' ORDER BY rowid");
  };
  // This job is mapped before the trigger exists, so it takes the in-place way and gives the rows
  // to compare with.
  const std::string unwatched = preview(file);
  EXPECT_EQ(map(unwatched, mapping)["mapped_count"], 2);

  exec("CREATE TABLE seen (row_no INTEGER)");
  exec("CREATE TRIGGER watch BEFORE INSERT ON import_rows_staging BEGIN "
       "INSERT INTO seen VALUES (new.row_no); END");
  const std::string watched = preview(file);
  // The preview's own inserts fired the trigger too. They are cleared so that `seen` holds what
  // the mapping inserts.
  exec("DELETE FROM seen");
  EXPECT_EQ(map(watched, mapping)["mapped_count"], 2);
  // Row 2 has the date 2024-02-30 and is dropped, so it must not be inserted and the trigger must
  // not see it.
  EXPECT_EQ(column("SELECT row_no FROM seen ORDER BY row_no"), (Strings{"1", "3"}));
  EXPECT_EQ(rows_of(watched), rows_of(unwatched));
  // The size is checked so that the comparison above cannot pass on two empty lists.
  EXPECT_EQ(rows_of(watched).size(), 2u);
}

TEST_F(CsvImportTest, AMappingThatCannotBeWrittenKeepsTheStagedRows) {
  const std::string job = preview("d,a,x\n2024-01-01,1,A\n2024-01-02,2,B\n");
  // Row 1 can be written before row 2 is refused, so the failure comes with the mapping half done.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON import_rows_staging WHEN new.row_no = 2 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(map_import_job(job, Value::object()).error(), "Failed to insert staging row: refused");
  // Both rows are back with the "{}" of an unmapped row. Losing them would force the user to pick
  // the file again, and the unchanged status says that the mapping step is still to be done.
  EXPECT_EQ(column("SELECT row_no || mapped_tx_json FROM import_rows_staging ORDER BY row_no"),
            (Strings{"1{}", "2{}"}));
  EXPECT_EQ(first("SELECT status FROM import_jobs"), "uploaded");
}

TEST_F(CsvImportTest, ValidateAndCommitAgainstTheStore) {
  // One stored transaction has the size and name of the file's third row with the sign, letter
  // case and punctuation different. The other has its amount stored with a group mark.
  store::upsert_transactions({tx("old", "2024-01-02", "Twin Shop", "", "-20.00"),
                              tx("comma", "2024-01-03", "Comma", "", "1,234.00")});
  const std::string job = preview(
      "date,amount,description\n"
      "2024-01-01,-5,Same\n"
      "2024-01-01,-5,Same\n"
      "2024-01-02,20,TWIN SHOP!\n"
      "2024-01-03,0,Comma\n"
      "2024-01-04,3,\n");
  map(job);
  // Rows 3 and 4 repeat stored transactions and row 5 has no description. The two equal "Same"
  // rows are both valid: duplicates are sought among stored transactions and not within the file,
  // where two equal purchases on one day are possible.
  EXPECT_EQ(*validate_import_job(job),
            Value({{"duplicate_count", 2},
                   {"error_count", 1},
                   {"errors", {{{"error", "Missing required field (date, amount, or description)"}, {"row_no", 5}}}},
                   {"job_id", job},
                   {"valid_count", 2}}));
  // A text "false" is no boolean: duplicates are still skipped.
  EXPECT_EQ(commit(job, {{"skip_duplicates", "false"}}),
            Value({{"committed_count", 2}, {"job_id", job}, {"ok", true}, {"skipped_count", 3}}));
  EXPECT_EQ(stored(), (Strings{"acc_1|1,234.00|2024-01-03|Comma|teller|0", "import|-5.00|2024-01-01|Same|import|1",
                               "import|-5.00|2024-01-01|Same|import|1", "acc_1|-20.00|2024-01-02|Twin Shop|teller|0"}));
  const Strings ids = column("SELECT id FROM transactions WHERE source_type = 'import'");
  ASSERT_EQ(ids.size(), 2u);
  // The ids must differ although the rows are equal in all fields; an id made from the content
  // would let the second overwrite the first.
  EXPECT_NE(ids[0], ids[1]);
  // The prefix "imp_" and a UUID of 36 characters make 40.
  EXPECT_EQ(ids[0].size(), 40u);
  EXPECT_TRUE(ids[0].starts_with("imp_"));
  EXPECT_EQ(first("SELECT DISTINCT import_job_id FROM transactions WHERE source_type = 'import'"), job);
  EXPECT_EQ(first("SELECT status || '|' || (finished_at != '') || '|' || stats_json FROM import_jobs"),
            R"(committed|1|{"committed_count":2,"skipped_count":3})");
  EXPECT_EQ(column("SELECT COUNT(*) FROM import_rows_staging"), Strings{"0"});

  // The commit clears the staging, and the empty staging is what stops a second commit from
  // writing the rows again.
  EXPECT_EQ(commit_import_job(job, Value::object()).error(), "No staging rows for job " + job);
  EXPECT_EQ(validate_import_job(job).error(), "No staging rows for job " + job);

  // Written when duplicates are not skipped, to the account given.
  const std::string again = preview("date,amount,description\n2024-01-02,-20,twin shop\n");
  map(again);
  // A real false does switch the check off, and this row, which repeats Twin Shop, is written. An
  // empty account id that is given is kept and not replaced by the default "import".
  EXPECT_EQ(commit(again, {{"skip_duplicates", false}, {"account_id", ""}})["committed_count"], 1);
  EXPECT_EQ(first("SELECT '[' || account_id || ']' FROM transactions WHERE description = 'twin shop'"), "[]");
}

// A row that does not fit the header (a stray comma shifts its columns) or
// whose amount is no number is an error of validation, with its reason, and the
// commit leaves it out; the field-count finding outlives a second mapping.
TEST_F(CsvImportTest, RowsThatDoNotFitTheHeaderAreErrorsAndAreNotCommitted) {
  // In row 2 the unquoted 1,234.00 splits into "1" and "234.00". The row would read as an amount
  // of 1 with the description "234.00", which is plausible enough to be stored without the count
  // of fields. Row 6 has its amount in quotes and fits.
  const std::string job = preview(
      "date,amount,description,category\n"
      "2024-01-01,-5.00,Fits,Food\n"
      "2024-01-02,1,234.00,Shop,Food\n"
      "2024-01-03,-2.00,Short\n"
      "2024-01-04,abc,Word,Food\n"
      "2024-01-05,,Empty,Food\n"
      "2024-01-06,\"$1,234.50\",Quoted,Food\n");
  struct Expected {
    int64_t row_no;
    std::string error;
  };
  // Row 3 is an error because column 3 is mapped to the category and the row ends before it. The
  // number in the message is the mapping's own, counted from zero.
  const std::vector<Expected> expected = {{2, "Row has 5 fields, the header 4"},
                                          {3, "Row has 3 fields, no column 3"},
                                          {4, "Amount is not a number"},
                                          {5, "Amount is not a number"}};
  Value errors = Value::array();
  for (const Expected& e : expected) errors.push_back({{"error", e.error}, {"row_no", e.row_no}});
  for (int mapping = 0; mapping < 2; ++mapping) {
    // All six rows have a date and are mapped. Only an unreadable date drops a row at this step;
    // the other faults wait for the validation.
    EXPECT_EQ(map(job, {{"category_col", 3}})["mapped_count"], 6);
    EXPECT_EQ(*validate_import_job(job), Value({{"duplicate_count", 0},
                                                {"error_count", 4},
                                                {"errors", errors},
                                                {"job_id", job},
                                                {"valid_count", 2}}))
        << "mapping " << mapping;
  }
  EXPECT_EQ(commit(job), Value({{"committed_count", 2}, {"job_id", job}, {"ok", true}, {"skipped_count", 4}}));
  EXPECT_EQ(column("SELECT description || ' ' || amount || ' ' || category FROM transactions ORDER BY date"),
            (Strings{"Fits -5.00 Food", "Quoted 1234.50 Food"}));
}

// An amount so large that a cent no longer tells two of them apart would be
// stored as another amount: it is an error of its row instead.
TEST_F(CsvImportTest, AmountsPastCentPrecisionAreErrorsAndAreNotCommitted) {
  // 70368744177664 is 2^46. Just below it doubles lie 1/128 apart, closer than a cent; from there
  // on they lie 1/64 apart, so two amounts a cent apart can become one. The largest amount allowed
  // is therefore one cent less, with either sign.
  const std::string job = preview(
      "date,amount,description\n"
      "2024-01-01,70368744177663.99,Largest\n"
      "2024-01-02,-70368744177663.99,Largest refund\n"
      "2024-01-03,70368744177664,Past\n"
      "2024-01-04,99999999999999999999999,Huge\n"
      "2024-01-05,\"-$99,999,999,999,999,999,999,999\",Huge debit\n"
      "2024-01-06,1e20,Exponent\n");
  EXPECT_EQ(map(job)["mapped_count"], 6);
  Value errors = Value::array();
  // Row 3 is the limit itself, rows 4 and 5 go far past it, one of them with a minus and group
  // marks, and row 6 reaches it through an exponent.
  for (int64_t row_no : {3, 4, 5, 6}) errors.push_back({{"error", "Amount is too large"}, {"row_no", row_no}});
  EXPECT_EQ((*validate_import_job(job))["errors"], errors);
  EXPECT_EQ(commit(job)["committed_count"], 2);
  EXPECT_EQ(column("SELECT amount FROM transactions ORDER BY date"),
            (Strings{"70368744177663.99", "-70368744177663.99"}));
}

// Enough stored rows that their hashes share slots of the lookup table: each
// repeat is found, and no new row is taken for one.
TEST_F(CsvImportTest, RepeatsAreFoundAmongManyStoredTransactions) {
  std::vector<store::CachedTransaction> stored_rows;
  std::string file = "date,amount,description\n";
  for (int i = 0; i < 300; ++i) {
    stored_rows.push_back(tx(fmt::format("s{}", i), "2024-02-01", fmt::format("Shop {}", i), "",
                             fmt::format("-{}.00", i + 1)));
    // A third of the stored rows are repeated in the file, 100 of 300. The line after adds a row
    // for each number with the same amount and description but the next day, which must not be
    // taken for the stored one.
    if (i % 3 == 0) file += fmt::format("2024-02-01,-{},Shop {}\n", i + 1, i);
    file += fmt::format("2024-02-02,-{},Shop {}\n", i + 1, i);
  }
  store::upsert_transactions(stored_rows);
  const std::string job = preview(file);
  map(job);
  const Value validated = *validate_import_job(job);
  EXPECT_EQ(validated["duplicate_count"], 100);
  EXPECT_EQ(validated["valid_count"], 300);
  // The file has 400 rows: the 300 new ones are written and the 100 repeats skipped, the same
  // split as in the validation.
  EXPECT_EQ(commit(job), Value({{"committed_count", 300}, {"job_id", job}, {"ok", true}, {"skipped_count", 100}}));
}

TEST_F(CsvImportTest, CommitNotesAndTags) {
  // The tag exists before the import in lower case and as a custom one. The file's "Food" must
  // find it and leave its kind as it is.
  ASSERT_TRUE(store::create_tag("food-id", "food", "#111111"));
  const std::string tagged = preview(
      "date,amount,description,notes,tags\n"
      "2024-01-01,1,A,remember,\" travel, , Food,travel\"\n"
      "2024-01-02,2,B,,TRAVEL\n");
  // Notes and tags have no default column, so without these two keys the commit would write
  // neither.
  map(tagged, {{"notes_col", 3}, {"tags_col", 4}});
  commit(tagged);
  const std::string a = first("SELECT id FROM transactions WHERE description = 'A'");
  const std::string b = first("SELECT id FROM transactions WHERE description = 'B'");
  EXPECT_EQ(first("SELECT note || '|' || updated_by FROM transaction_notes WHERE tx_id = '" + a + "'"),
            "remember|import");
  // Row B has an empty note, and no empty note is stored for it.
  EXPECT_EQ(column("SELECT COUNT(*) FROM transaction_notes"), Strings{"1"});
  // The list " travel, , Food,travel" gives two tags: the blanks around a name and the empty item
  // are dropped, and the repeat counts once. New names are created with the kind "import".
  EXPECT_EQ(column("SELECT t.name || '|' || t.kind FROM transaction_tag_map m JOIN tags t "
                   "ON t.tag_id = m.tag_id WHERE m.tx_id = '" + a + "' ORDER BY t.name"),
            (Strings{"food|custom", "travel|import"}));
  EXPECT_EQ(column("SELECT t.name FROM transaction_tag_map m JOIN tags t ON t.tag_id = m.tag_id "
                   "WHERE m.tx_id = '" + b + "'"),
            Strings{"travel"});
  // TRAVEL in row B finds the tag that row A created, so no third tag appears.
  EXPECT_EQ(column("SELECT COUNT(*) FROM tags"), Strings{"2"});
}

TEST_F(CsvImportTest, ANeverMappedJobCommitsNothing) {
  const std::string job = preview("date,amount,description\n2024-01-01,1,A\n2024-01-02,2,B\n");
  // The staged rows hold no mapped transaction, so both are skipped without an error. The job
  // still ends as committed and its staging is cleared, so it cannot be mapped afterwards.
  EXPECT_EQ(commit(job), Value({{"committed_count", 0}, {"job_id", job}, {"ok", true}, {"skipped_count", 2}}));
  EXPECT_EQ(first("SELECT status FROM import_jobs"), "committed");
  EXPECT_EQ(column("SELECT COUNT(*) FROM import_rows_staging"), Strings{"0"});
}

TEST_F(CsvImportTest, ARowTheStoreRefusesIsSkippedWithoutNoteOrTag) {
  const std::string job = preview(
      "date,amount,description,notes,tags\n"
      "2024-01-01,1,A,na,ta\n2024-01-02,2,Refused,nb,tb\n2024-01-03,3,C,nc,tc\n");
  map(job, {{"notes_col", 3}, {"tags_col", 4}});
  // The trigger refuses the middle row, so the test shows both that the row before it is kept and
  // that the commit goes on to the row after it.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transactions WHEN new.description = 'Refused' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(commit(job), Value({{"committed_count", 2}, {"job_id", job}, {"ok", true}, {"skipped_count", 1}}));
  EXPECT_EQ(column("SELECT description FROM transactions ORDER BY description"), (Strings{"A", "C"}));
  EXPECT_EQ(column("SELECT note FROM transaction_notes ORDER BY note"), (Strings{"na", "nc"}));
  // The tag tb belongs to the refused row alone, so it must not have been created, and neither
  // must its note.
  EXPECT_EQ(column("SELECT name FROM tags ORDER BY name"), (Strings{"ta", "tc"}));
  EXPECT_EQ(first("SELECT stats_json FROM import_jobs"), R"({"committed_count":2,"skipped_count":1})");
}

TEST_F(CsvImportTest, AFailingCleanupWritesNothing) {
  const std::string job = preview("date,amount,description,notes\n2024-01-01,1,A,n\n");
  map(job, {{"notes_col", 3}});
  // The cleanup comes after the transactions and notes are written, so a refusal there strikes
  // when they are already in the database. They must be taken back, or the next try would meet its
  // own rows.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON import_rows_staging "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(commit_import_job(job, Value::object()).error(), "Failed to cleanup staging: refused");
  EXPECT_EQ(column("SELECT COUNT(*) FROM transactions"), Strings{"0"});
  EXPECT_EQ(column("SELECT COUNT(*) FROM transaction_notes"), Strings{"0"});
  EXPECT_EQ(column("SELECT COUNT(*) FROM import_rows_staging"), Strings{"1"});
  // The job is still "mapped" with its row staged, so the same commit can be tried again.
  EXPECT_EQ(first("SELECT status FROM import_jobs"), "mapped");

  // The first trigger has to go so that the cleanup succeeds and the failure comes one step later,
  // at the update of the job. The staged row must then come back too.
  exec("DROP TRIGGER refuse");
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON import_jobs BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(commit_import_job(job, Value::object()).error(), "Failed to update import job: no");
  EXPECT_EQ(column("SELECT COUNT(*) FROM transactions"), Strings{"0"});
  EXPECT_EQ(column("SELECT COUNT(*) FROM import_rows_staging"), Strings{"1"});
}

TEST_F(CsvImportTest, ConcurrentCommitsWriteEachRowOnce) {
  std::string text = "date,amount,description\n";
  for (int i = 0; i < 200; ++i) text += fmt::format("2024-01-01,{},Row {}\n", i, i);
  const std::string job = preview(text);
  map(job);
  // Each thread writes to its own element, and the vector does not grow while they run, so the
  // results need no lock.
  std::vector<Result<Value>> results(4);
  {
    // The jthreads join when this block ends, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&result, &job] { result = commit_import_job(job, Value::object()); });
    }
  }
  int succeeded = 0;
  for (const auto& result : results) {
    if (result) {
      ++succeeded;
      EXPECT_EQ((*result)["committed_count"], 200);
    } else {
      // A commit that comes later finds the staging already cleared and reports it as if the job
      // had never had rows; it does not write part of them.
      EXPECT_EQ(result.error(), "No staging rows for job " + job);
    }
  }
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(column("SELECT COUNT(*) FROM transactions"), Strings{"200"});
}

// ---- Exports as banks write them ----

// Each layout, typed here by hand, through the four steps with the columns
// the preview detects (and the keys a user adds): what the store holds.
TEST_F(CsvImportTest, BankLayoutsStoreTheirDatesAndAmounts) {
  // `stored` is what must be in the database, with money going out negative however the file
  // writes it. In the split layout a debit of 42.10 is stored as -42.10 and a credit written -7.00
  // as 7.00.
  struct Layout {
    std::string name, file;
    Value extra;  // mapping keys beside the detected ones
    Strings stored;  // "date amount description", by date, amount
  } layouts[] = {
      {"US checking, every row ending in an empty field",
       "Details,Posting Date,Description,Amount,Type,Balance,Check or Slip #\n"
       "DEBIT,01/02/2025,\"COFFEE SHOP\",-3.00,DEBIT_CARD,100.00,,\n"
       "CREDIT,01/03/2025,\"PAYROLL\",1200.00,ACH_CREDIT,1300.00,,\n",
       Value::object(), {"2025-01-02 -3.00 COFFEE SHOP", "2025-01-03 1200.00 PAYROLL"}},
      {"split debit and credit, a credit written negative",
       "Date,Description,Debit,Credit\n"
       "03/02/2025,GREENLEAF MARKET,42.10,\n"
       "03/05/2025,ONLINE PAYMENT,,42.10\n"
       "03/06/2025,REFUND,,-7.00\n",
       Value::object(),
       {"2025-03-02 -42.10 GREENLEAF MARKET", "2025-03-05 42.10 ONLINE PAYMENT", "2025-03-06 7.00 REFUND"}},
      {"UK paid out and paid in, pound signs, month names",
       "Date,Transaction type,Description,Paid out,Paid in,Balance\n"
       "04 Nov 2009,Card,CORNER SHOP,\u00a312.00,,\u00a3988.00\n"
       "05 Nov 2009,Transfer,SALARY,,\"\u00a31,500.00\",\"\u00a32,488.00\"\n",
       Value::object(), {"2009-11-04 -12.00 CORNER SHOP", "2009-11-05 1500.00 SALARY"}},
      {"card export whose type names no direction",
       "Transaction Date,Description,Type,Amount\n"
       "01/03/2025,BLUEBIRD COFFEE,Sale,-5.00\n"
       "01/09/2025,ACME RETURN,Return,40.00\n",
       Value::object(), {"2025-01-03 -5.00 BLUEBIRD COFFEE", "2025-01-09 40.00 ACME RETURN"}},
      {"card export whose charges are positive",
       "Date,Description,Amount\n01/04/2025,BOOK STORE,25.99\n01/20/2025,PAYMENT THANK YOU,-100.00\n",
       {{"invert_sign", true}}, {"2025-01-04 -25.99 BOOK STORE", "2025-01-20 100.00 PAYMENT THANK YOU"}},
      {"German, semicolons, decimal commas, two-digit years",
       "Buchungstag;Valutadatum;Verwendungszweck;Betrag\n"
       "02.01.25;02.01.25;B\u00c4CKEREI;-1.234,56\n"
       "03.01.25;03.01.25;GEHALT;2.500,00\n",
       Value::object(), {"2025-01-02 -1234.56 B\u00c4CKEREI", "2025-01-03 2500.00 GEHALT"}},
      {"Dutch, unsigned amounts beside Af Bij",
       "\"Datum\";\"Naam / Omschrijving\";\"Af Bij\";\"Bedrag (EUR)\"\n"
       "\"20250102\";\"BAKKER\";\"Af\";\"1,25\"\n"
       "\"20250103\";\"WERKGEVER\";\"Bij\";\"100,00\"\n",
       Value::object(), {"2025-01-02 -1.25 BAKKER", "2025-01-03 100.00 WERKGEVER"}},
      {"French debit and credit columns",
       "Date;Libell\u00e9;D\u00e9bit;Cr\u00e9dit\n15/01/2025;BOULANGERIE;\u20ac 8,50;\n16/01/2025;VIREMENT;;\u20ac 90,00\n",
       Value::object(), {"2025-01-15 -8.50 BOULANGERIE", "2025-01-16 90.00 VIREMENT"}},
      {"Swiss apostrophes and Belastung, Gutschrift",
       "Datum;Beschreibung;Belastung;Gutschrift\n"
       "31.01.2025;MIETE;11'373.94;\n"
       "01.02.2025;LOHN;;CHF 3'200.00\n",
       Value::object(), {"2025-01-31 -11373.94 MIETE", "2025-02-01 3200.00 LOHN"}},
      {"Spanish",
       "Fecha;Concepto;Importe\n15/01/2025;SUPERMERCADO;-12,40\n03/02/2025;FARMACIA;-3,10\n",
       Value::object(), {"2025-01-15 -12.40 SUPERMERCADO", "2025-02-03 -3.10 FARMACIA"}},
      {"Portuguese, a number column before the description",
       "Data,Valor,Identificador,Hist\u00f3rico\n15/01/2025,-12.50,512.0,PADARIA\n",
       Value::object(), {"2025-01-15 -12.50 PADARIA"}},
      {"day-first file read in one order",
       "Date,Description,Amount\n01/09/2017,A,-1.00\n13/09/2017,B,-2.00\n",
       Value::object(), {"2017-09-01 -1.00 A", "2017-09-13 -2.00 B"}},
      {"two-digit years",
       "Date,Description,Amount\n6/12/15,OLD,-1.00\n",
       Value::object(), {"2015-06-12 -1.00 OLD"}},
      {"dates with a time of day",
       "Type,Started Date,Description,Amount\nCARD_PAYMENT,2018-02-26 17:43:35,TAXI,-9.30\n"
       "TOPUP,2018-02-27T08:00:00Z,TOP-UP,50.00\n",
       Value::object(), {"2018-02-26 -9.30 TAXI", "2018-02-27 50.00 TOP-UP"}},
      {"a summary block above the table",
       "Description,,Summary Amt.\n"
       "Beginning balance as of 01/01/2025,,\"1,000.00\"\n"
       "Total credits,,\"500.00\"\n"
       "Total debits,,\"-200.00\"\n"
       "Ending balance as of 01/31/2025,,\"1,300.00\"\n"
       "\n"
       "Date,Description,Amount,Running Bal.\n"
       "01/02/2025,\"GROCER\",\"-20.00\",\"980.00\"\n"
       "01/03/2025,\"SALARY\",\"500.00\",\"1,480.00\"\n",
       Value::object(), {"2025-01-02 -20.00 GROCER", "2025-01-03 500.00 SALARY"}},
      {"a title line without delimiters above a semicolon table",
       "Kontoauszug Girokonto\n\nBuchungstag;Verwendungszweck;Betrag\n02.01.2025;KIOSK;-2,50\n",
       Value::object(), {"2025-01-02 -2.50 KIOSK"}},
      {"no header at all",
       "\"01/02/2025\",\"-3.00\",\"*\",\"\",\"COFFEE SHOP 123\"\n"
       "\"01/03/2025\",\"-45.10\",\"*\",\"\",\"GAS STATION\"\n"
       "\"01/04/2025\",\"1200.00\",\"*\",\"\",\"PAYROLL ACME\"\n",
       Value::object(),
       {"2025-01-02 -3.00 COFFEE SHOP 123", "2025-01-03 -45.10 GAS STATION", "2025-01-04 1200.00 PAYROLL ACME"}},
      {"lines ended by CR alone",
       "Date,Payee,Amount\r01/02/2025,BAKERY,-4.00\r01/03/2025,CINEMA,-12.00\r",
       Value::object(), {"2025-01-02 -4.00 BAKERY", "2025-01-03 -12.00 CINEMA"}},
      {"a quoted line break inside a field",
       "Date,Description,City/State,Amount\r\n01/02/2025,DINER,\"SPRINGFIELD\r\nIL\",-8.00\r\n"
       "01/03/2025,MOTEL,\"SHELBYVILLE\nIL\",-60.00\r\n",
       Value::object(), {"2025-01-02 -8.00 DINER", "2025-01-03 -60.00 MOTEL"}},
      {"a last record cut inside a quote",
       "Date,Description,Amount\n01/02/2025,SHOP,-1.00\n01/03/2025,CUT,\"13.",
       Value::object(), {"2025-01-02 -1.00 SHOP"}},
      {"a quote that never closes takes only its own line",
       "Date,Description,Amount\n01/02/2025,\"OPEN,-1.00\n01/03/2025,NEXT,-2.00\n",
       Value::object(), {"2025-01-03 -2.00 NEXT"}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    // Rows of the layout before would show up in the comparison and could also make a row of this
    // layout count as a duplicate.
    exec("DELETE FROM transactions");
    auto previewed = preview_import(csv(l.file).string(), "bank");
    ASSERT_TRUE(previewed) << previewed.error();
    // The mapping starts from what the preview detected, so a layout fails here when a column is
    // not recognised, even if dates and amounts are read well. The mapping is printed on failure
    // for that reason.
    Value mapping = (*previewed)["detected_columns"];
    // The extra keys are laid over the detected ones. They hold what the file cannot tell, such as
    // charges written positive: with invert_sign 25.99 is stored as -25.99.
    for (const auto& [key, value] : l.extra.items()) mapping[key] = value;
    const std::string job = (*previewed)["job_id"].get<std::string>();
    map(job, mapping);
    commit(job);
    // Amounts are stored as text, so they are cast for the order; as text "-12.00" would not sort
    // by its value.
    EXPECT_EQ(column("SELECT date || ' ' || amount || ' ' || description FROM transactions "
                     "ORDER BY date, CAST(amount AS REAL)"),
              l.stored)
        << json::dump(mapping);
  }
}

// What the preview answers for summary lines, a file without a header, and
// a cut last record.
TEST_F(CsvImportTest, PreviewFindsTheTable) {
  auto summary = preview_import(csv("Account,,Summary\nOpening balance,,\"1.00\"\n\n"
                                    "Date,Description,Amount\n01/02/2025,A,-1.00\n")
                                    .string(),
                                "bank");
  ASSERT_TRUE(summary) << summary.error();
  // Two summary lines and the blank one stand before the real header. The count lets the page say
  // where the table begins.
  EXPECT_EQ((*summary)["skipped_lines"], 3);
  EXPECT_EQ((*summary)["headers"], Value({"Date", "Description", "Amount"}));
  EXPECT_EQ((*summary)["row_count"], 1);

  auto bare = preview_import(csv("01/02/2025,-3.00,COFFEE\n01/03/2025,-4.00,TEA,\n").string(), "bank");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ((*bare)["skipped_lines"], 0);
  // With no header the first line is already data, so names are made up for the columns and both
  // lines count as rows. The empty field at the end of the second line does not make a fourth
  // column.
  EXPECT_EQ((*bare)["headers"], Value({"Column 1", "Column 2", "Column 3"}));
  EXPECT_EQ((*bare)["detected_columns"], Value({{"amount_col", 1}, {"date_col", 0}, {"description_col", 2}}));
  EXPECT_EQ((*bare)["row_count"], 2);
  EXPECT_EQ((*bare)["sample_rows"][0], Value({{"Column 1", "01/02/2025"}, {"Column 2", "-3.00"}, {"Column 3", "COFFEE"}}));

  // A file that reads as it always did keeps its answer: no line skipped.
  auto plain = preview_import(csv("Date,Description,Amount\n01/02/2025,A,-1.00\n").string(), "bank");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["skipped_lines"], 0);
  EXPECT_EQ((*plain)["headers"], Value({"Date", "Description", "Amount"}));

  // The file ends inside the quoted amount, as a broken download would. "13." could pass for 13,
  // so the row is staged with its problem noted and is not offered as valid.
  const std::string cut = preview("Date,Description,Amount\n01/02/2025,A,-1.00\n01/03/2025,B,\"13.");
  map(cut, {{"date_col", 0}, {"description_col", 1}, {"amount_col", 2}});
  EXPECT_EQ((*validate_import_job(cut))["errors"],
            Value({{{"error", "Row ends inside a quoted field"}, {"row_no", 2}}}));
}

TEST_F(CsvImportTest, AMappedColumnARowLacksIsItsProblemButEmptyTrailingFieldsAreNot) {
  // Row 3 has empty fields past the header and row 4 has an "x" there. Only surplus text is a sign
  // that the columns have shifted.
  const std::string job = preview(
      "Date,Description,Amount,Memo\n"
      "01/02/2025,Full,-1.00,m\n"
      "01/03/2025,NoMemo,-2.00\n"
      "01/04/2025,Trailing,-3.00,,,\n"
      "01/05/2025,Extra,-4.00,,x\n");
  const Value plain = {{"date_col", 0}, {"description_col", 1}, {"amount_col", 2}};
  // Without the memo mapped, row 2's missing field is not needed, so the row is no error.
  map(job, plain);
  EXPECT_EQ((*validate_import_job(job))["errors"],
            Value({{{"error", "Row has 5 fields, the header 4"}, {"row_no", 4}}}));
  Value with_memo = plain;
  // Now column 3 is used and row 2 does not reach it, so the same staged row becomes an error. The
  // check therefore depends on the mapping and has to be made again for each one.
  with_memo["notes_col"] = 3;
  map(job, with_memo);
  EXPECT_EQ((*validate_import_job(job))["errors"],
            Value({{{"error", "Row has 3 fields, no column 3"}, {"row_no", 2}},
                   {{"error", "Row has 5 fields, the header 4"}, {"row_no", 4}}}));
}

TEST_F(CsvImportTest, TheTypeSignsTheAmountOnlyWhenItNamesADirection) {
  // The whole text must be a known word once case, accents and outer blanks are ignored.
  // "ACH_CREDIT" and "Debit Transfer" only contain one, so -2 stays -2.00 and 7 stays 7.00, as do
  // the amounts beside "Sale" and "Return", which already carry their sign.
  struct Case {
    std::string type, amount, stored;
  } cases[] = {
      {"debit", "5.00", "-5.00"},  {"DR", "5.00", "-5.00"},      {"Af", "1,25", "-1.25"},
      {"S", "5.00", "-5.00"},      {"Soll", "5.00", "-5.00"},    {"D\u00c9BIT", "5.00", "-5.00"},
      {"Belastung", "5", "-5.00"}, {" dbit ", "5", "-5.00"},     {"credit", "-5.00", "5.00"},
      {"CR", "-5.00", "5.00"},     {"Bij", "5", "5.00"},         {"H", "-5", "5.00"},
      {"Haben", "5", "5.00"},      {"Cr\u00e9dit", "-5", "5.00"}, {"Gutschrift", "-5", "5.00"},
      {"CRDT", "-5", "5.00"},      {"C", "-5", "5.00"},          {"D", "5", "-5.00"},
      {"Sale", "-5.00", "-5.00"},  {"Return", "40.00", "40.00"}, {"Payment", "-9", "-9.00"},
      {"ACH_CREDIT", "-2", "-2.00"}, {"Debit Transfer", "7", "7.00"}, {"", "-5.00", "-5.00"},
  };
  std::string file = "Date,Description,Type,Amount\n";
  // The values are put in quotes because "1,25" has a comma and " dbit " has blanks.
  for (const Case& c : cases) file += fmt::format("2025-01-01,x,\"{}\",\"{}\"\n", c.type, c.amount);
  const std::string job = preview(file);
  map(job, {{"date_col", 0}, {"description_col", 1}, {"transaction_type_col", 2}, {"amount_col", 3}});
  auto rows = mapped(job);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Rows are numbered from 1 and the cases from 0, hence the shift by one.
    EXPECT_EQ(rows[static_cast<int64_t>(i + 1)]["amount"], cases[i].stored) << cases[i].type;
  }
  // The opposite sign after the type's.
  map(job, {{"date_col", 0}, {"description_col", 1}, {"transaction_type_col", 2}, {"amount_col", 3},
            {"invert_sign", true}});
  rows = mapped(job);
  // Row 1 is a debit of 5.00: the type makes it -5.00 and the inversion 5.00 again. Row 19 is the
  // "Sale" of -5.00, where no type applies and the inversion alone gives 5.00. Turning the sign
  // before the type is read would leave row 1 at -5.00.
  EXPECT_EQ(rows[1]["amount"], "5.00");
  EXPECT_EQ(rows[19]["amount"], "5.00");
}

TEST_F(CsvImportTest, DroppedRowsAreListedWithTheirDates) {
  std::string file = "Date,Description,Amount\n2025-01-01,ok,1\n";
  // No month or day order makes 32/01 a date, so these 25 rows are dropped. The year differs from
  // row to row so that the list below can be checked for its order.
  for (int i = 0; i < 25; ++i) file += fmt::format("32/01/{},bad,1\n", 2000 + i);
  const std::string job = preview(file);
  const Value answer = map(job, Value::object());
  EXPECT_EQ(answer["error_count"], 25);
  EXPECT_EQ(answer["mapped_count"], 1);
  // The list stops at twenty, while error_count gives the full number. It holds the first ones,
  // rows 2 to 21, whose years run from 2000 to 2019.
  ASSERT_EQ(answer["dropped_rows"].size(), 20u);
  EXPECT_EQ(answer["dropped_rows"][0], Value({{"date", "32/01/2000"}, {"row_no", 2}}));
  EXPECT_EQ(answer["dropped_rows"][19], Value({{"date", "32/01/2019"}, {"row_no", 21}}));
}

TEST(CsvLine, ColumnsOfBankExports) {
  // The sample rows are a third argument that the detection consults when the headers do not
  // settle a column; most cases here leave it empty.
  auto detect = [](Strings headers, std::vector<Strings> rows = {}) {
    return detect_import_columns(headers, "bank", rows);
  };
  struct Case {
    Strings headers;
    Value columns;
  } cases[] = {
      // A header word is a word: "Buchungstag" is a date, not a tags column.
      {{"Buchungstag", "Verwendungszweck", "Betrag"}, {{"amount_col", 2}, {"date_col", 0}, {"description_col", 1}}},
      // "Amount" itself wins over a header that only has the word in it.
      {{"Date", "Name", "Shipping and Handling Amount", "Amount"},
       {{"amount_col", 3}, {"date_col", 0}, {"description_col", 1}}},
      {{"Date", "Fee Amount", "Amount (GBP)"}, {{"amount_col", 2}, {"date_col", 0}}},
      {{"Datum", "Naam / Omschrijving", "Af Bij", "Bedrag (EUR)"},
       {{"amount_col", 3}, {"date_col", 0}, {"description_col", 1}, {"transaction_type_col", 2}}},
      {{"Date", "Libell\u00e9", "Montant"}, {{"amount_col", 2}, {"date_col", 0}, {"description_col", 1}}},
      {{"Fecha", "Concepto", "Importe"}, {{"amount_col", 2}, {"date_col", 0}, {"description_col", 1}}},
      {{"Data", "Valor", "Hist\u00f3rico"}, {{"amount_col", 1}, {"date_col", 0}, {"description_col", 2}}},
      {{"PostingDate", "TransactionAmount", "Account Name", "Merchant"},
       {{"amount_col", 1}, {"date_col", 0}, {"description_col", 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(detect(c.headers), c.columns) << c.headers[0];
  // In each pair the first name is money out and becomes amount_col, the second is money in and
  // becomes credit_col. Mixing them up would turn the sign of a whole statement.
  for (const Strings& pair : {Strings{"Withdrawal", "Deposit"}, Strings{"Debit Amount", "Credit Amount"},
                              Strings{"Money Out", "Money In"}, Strings{"Paid out", "Paid in"},
                              Strings{"Debits", "Credits"}, Strings{"Soll (EUR)", "Haben (EUR)"},
                              Strings{"D\u00e9bit", "Cr\u00e9dit"}, Strings{"Outflow", "Inflow"}}) {
    EXPECT_EQ(detect({"Date", "Description", pair[0], pair[1]}),
              Value({{"amount_col", 2}, {"credit_col", 3}, {"date_col", 0}, {"description_col", 1}}))
        << pair[0];
  }
  // These headers hold both words in one name. The column says which direction a row has and holds
  // no amounts, so it must become the type column and not one half of a split pair.
  for (const std::string type : {"Debit/Credit", "CreditDebet", "Soll/Haben", "Dr/Cr"}) {
    EXPECT_EQ(detect({"Date", "Description", type, "Amount"})["transaction_type_col"], 2) << type;
  }
  // Where no header names the description: the first column of varied text,
  // never one of numbers or dates.
  const std::vector<Strings> rows = {{"01/02/2025", "512.0", "Posted", "-3.00", "COFFEE"},
                                     {"01/03/2025", "513.0", "Posted", "-4.00", "TEA"},
                                     {"01/04/2025", "514.0", "Posted", "-5.00", "CAKE"},
                                     {"01/05/2025", "515.0", "Posted", "-6.00", "BREAD"},
                                     {"01/06/2025", "516.0", "Posted", "-7.00", "JAM"},
                                     {"01/07/2025", "517.0", "Posted", "-8.00", "MILK"}};
  EXPECT_EQ(detect({"Date", "Ref", "Status", "Amount", "Text"}, rows),
            Value({{"amount_col", 3}, {"date_col", 0}, {"description_col", 4}}));
}

TEST_F(CsvImportTest, AFileThatIsNotTextIsRefusedAtThePreview) {
  // Some of the byte strings contain zero bytes and are given with their length; made from the
  // literal alone they would end at the first zero. The last case begins as a proper CSV file, so
  // looking at its first characters would not be enough.
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", "This is not a CSV file (it looks like a PDF)"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "This is not a CSV file (it looks like an image)"},
      {"\xff\xd8\xff\xe0 JFIF", "This is not a CSV file (it looks like an image)"},
      {std::string("PK\x03\x04\x14\0\x06\0", 8), "This is not a CSV file (it looks like a spreadsheet or a ZIP archive)"},
      {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "This is not a CSV file (it looks like a spreadsheet)"},
      {std::string("Date,Amount\n2025-01-01,\0\0\0", 26), "This is not a CSV file (it looks like binary data)"},
  };
  for (const Case& c : cases) {
    auto answer = preview_import(csv(c.bytes).string(), "bank");
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
  // The refusals come before a job is created, so none of the six leaves one behind.
  EXPECT_EQ(first("SELECT COUNT(*) FROM import_jobs"), "0");
  EXPECT_EQ(preview_import((root() / "missing.csv").string(), "bank").error(),
            "Failed to read file: No such file or directory (os error 2)");
}

// ---- The commands through the program ----

class CsvImportInvoke : public CsvImportTest {
 protected:
  // The check comes before the store is set up, so that a build without the program skips these
  // tests instead of failing in them.
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    CsvImportTest::SetUp();
  }
  // The program runs as a process of its own on the same data directory, so the tests can look at
  // what it wrote with their own queries.
  Value preview_file(const fs::path& path, const std::string& source = "bank") {
    return resolved("transactions_import_preview", {{"file_path", path.string()}, {"source_type", source}});
  }
  Value preview_bytes(std::string_view bytes, const std::string& source = "bank") {
    return preview_file(csv(bytes), source);
  }
  // This expects the command to fail and gives back its error text; a preview that succeeds fails
  // the test.
  std::string refused_preview(const fs::path& path) {
    return rejected("transactions_import_preview", {{"file_path", path.string()}, {"source_type", "bank"}});
  }
};

TEST_F(CsvImportInvoke, PreviewReadsTheFileByTheRules) {
  EXPECT_EQ(refused_preview(csv("")), "CSV file is empty");
  EXPECT_EQ(column("SELECT COUNT(*) FROM import_jobs"), Strings{"0"});

  // One line break is not an empty file. The header line is there, with a single empty name, and
  // there are no rows.
  const Value lone = preview_bytes("\n");
  EXPECT_EQ(lone["headers"], Value({""}));
  EXPECT_EQ(lone["detected_columns"], Value::object());
  EXPECT_EQ(lone["row_count"], 0);
  EXPECT_EQ(lone["sample_rows"], Value::array());

  // The same delimiter rules as in the header vote, now seen through the whole command. A quoted
  // comma does not count, so the last header is split at the semicolon.
  struct Delimited {
    std::string header;
    Value headers;
  } delimited[] = {{"a;b;c", {"a", "b", "c"}},
                   {"a\tb", {"a", "b"}},
                   {"a,b\tc", {"a", "b\tc"}},
                   {"\"a,b\";c", {"a,b", "c"}}};
  for (const Delimited& d : delimited) EXPECT_EQ(preview_bytes(d.header + "\n")["headers"], d.headers) << d.header;

  // Row 2 has a quote in the middle of a field and fills only the first of three columns, so the
  // samples show the others as empty. The blank line is no row but takes number 3, which is why
  // the last row is 4.
  const Value fields = preview_bytes("x,y,z\n\"a,b\",\"x\"\"y\",5\nab\"c,d\"e\n\n1,2,3\n");
  EXPECT_EQ(fields["row_count"], 3);
  EXPECT_EQ(fields["sample_rows"][0], Value({{"x", "a,b"}, {"y", "x\"y"}, {"z", "5"}}));
  EXPECT_EQ(fields["sample_rows"][1], Value({{"x", "abc,de"}, {"y", ""}, {"z", ""}}));
  const std::string job = fields["job_id"].get<std::string>();
  EXPECT_EQ(column("SELECT row_no FROM import_rows_staging WHERE job_id = '" + job + "' ORDER BY row_no"),
            (Strings{"1", "2", "4"}));

  // The byte 0x80 alone is not valid UTF-8, so the file is read with one character per byte
  // instead of being refused.
  EXPECT_EQ(preview_bytes("caf\x80\n")["headers"], Value({"caf\u0080"}));
  EXPECT_EQ(preview_bytes("date,original description,description\n")["detected_columns"],
            Value({{"date_col", 0}, {"description_col", 1}, {"original_description_col", 1}}));
  EXPECT_EQ(preview_bytes("Debit,Credit\n")["detected_columns"], Value({{"amount_col", 0}, {"credit_col", 1}}));
  EXPECT_EQ(preview_bytes("Type of charge\n")["detected_columns"], Value::object());
  EXPECT_EQ(preview_bytes("Transaction Type\n")["detected_columns"], Value({{"transaction_type_col", 0}}));
  // The three bytes are the UTF-8 byte order mark. It stands before "Type", which is then not
  // found, and the date keeps its column number 1.
  EXPECT_EQ(preview_bytes("\xef\xbb\xbfType,Date\n")["detected_columns"], Value({{"date_col", 1}}));
  EXPECT_EQ(preview_bytes("Date\n", "Mint")["detected_columns"], Value({{"date_col", 0}}));
  EXPECT_EQ(preview_bytes("Anything\n", "mint")["detected_columns"].size(), 9u);
}

TEST_F(CsvImportInvoke, PreviewRefusesWhatIsNoRegularFileOrTooLarge) {
  const fs::path fifo = root() / "pipe.csv";
  // Opening a pipe that nobody writes to would wait without end, so the kind of file has to be
  // checked before anything is read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(refused_preview(fifo), "Failed to read file: not a regular file");
  EXPECT_EQ(refused_preview(root()), "Failed to read file: not a regular file");
  const fs::path big = csv("date\n", "big.csv");
  // The file is made 65 MiB long without writing that much, one more than the limit, so the test
  // stays quick.
  fs::resize_file(big, 65u << 20);
  EXPECT_EQ(refused_preview(big), "Failed to read file: file is larger than 64 MiB");
  EXPECT_EQ(refused_preview(root() / "missing.csv"),
            "Failed to read file: No such file or directory (os error 2)");
  EXPECT_EQ(column("SELECT COUNT(*) FROM import_jobs"), Strings{"0"});
}

TEST_F(CsvImportInvoke, TheFourStepsEndToEnd) {
  // The two dates are written in different forms, and both must come out padded in the stored
  // rows.
  const std::string job = preview_bytes("Date,Amount,Description\n1/5/2024,-4.50,Coffee\n2024-01-06,10,Pay\n")
                              ["job_id"].get<std::string>();
  EXPECT_EQ(resolved("transactions_import_map", {{"job_id", job}, {"mapping_json", Value::object()}}),
            Value({{"dropped_rows", Value::array()}, {"error_count", 0}, {"job_id", job}, {"mapped_count", 2}, {"ok", true}}));
  EXPECT_EQ(resolved("transactions_import_validate", {{"job_id", job}})["valid_count"], 2);
  // The account given in the options replaces the default "import" on both rows.
  EXPECT_EQ(resolved("transactions_import_commit", {{"job_id", job}, {"options_json", {{"account_id", "acc_x"}}}}),
            Value({{"committed_count", 2}, {"job_id", job}, {"ok", true}, {"skipped_count", 0}}));
  EXPECT_EQ(column("SELECT date || ' ' || amount || ' ' || account_id FROM transactions ORDER BY date"),
            (Strings{"2024-01-05 -4.50 acc_x", "2024-01-06 10.00 acc_x"}));
  // The second commit reaches the page as an error and not as a success with zero rows, so a
  // double click cannot pass for an empty import.
  EXPECT_EQ(rejected("transactions_import_commit", {{"job_id", job}, {"options_json", Value::object()}}),
            "No staging rows for job " + job);
  EXPECT_EQ(rejected("transactions_import_map", {{"job_id", "zz"}, {"mapping_json", Value::object()}}),
            "No staging rows found for job zz");
}

}  // namespace
}  // namespace kiru::ledger::testing
