// docs/commands.md is written from the command table and its summaries; this test
// fails when the file and the table part. With KIRU_WRITE_COMMAND_REFERENCE=1 it
// writes the file instead.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/command_summaries.h"
#include "commands/command_summaries_testing.h"
#include "commands/command_table.h"
#include "kiru_test_paths.h"
#include "support/files.h"

namespace kiru::commands {
namespace {

// Gives the wording for the reader of the reference, so Integer and Int32 share one phrase and the
// upper limit of Uint32 goes unsaid. With no default case, a compiler that warns about switches
// can point out an ArgType added without words; the return after the switch covers values outside
// the enumeration.
std::string type_words(ArgType t) {
  switch (t) {
    case ArgType::Text: return "text";
    case ArgType::Number: return "number";
    case ArgType::Integer: return "integer";
    case ArgType::Uint8: return "integer 0–255";
    case ArgType::Uint32: return "integer 0 or more";
    case ArgType::Int32: return "integer";
    case ArgType::Boolean: return "true or false";
    case ArgType::TextList: return "list of texts";
    case ArgType::Json: return "JSON";
  }
  return "";
}

std::string arguments_cell(const CommandSpec& c) {
  if (c.arguments().empty()) return "none";
  std::string out;
  for (const ArgSpec& a : c.arguments()) {
    // Arguments are parted by semicolons because a comma already introduces "optional". An
    // optional Uint32 named page gives "`page` integer 0 or more, optional".
    if (!out.empty()) out += "; ";
    out += "`" + std::string(a.key) + "` " + type_words(a.type);
    if (!a.required) out += ", optional";
  }
  return out;
}

// The anchor a Markdown renderer gives a heading: lower case, blanks as dashes,
// other punctuation dropped.
std::string anchor(std::string_view title) {
  std::string out;
  for (char ch : title) {
    // std::isalnum and std::tolower are undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    const unsigned char u = static_cast<unsigned char>(ch);
    if (std::isalnum(u) || ch == '-' || ch == '_') {
      out += static_cast<char>(std::tolower(u));
    } else if (ch == ' ') {
      // Each blank gives its own dash, with no merging: "Bank & cards" becomes "bank--cards", as
      // the ampersand drops out between two blanks.
      out += '-';
    }
  }
  return out;
}

// Walks the command table once and fills two texts side by side, the list of areas and the tables,
// which are joined behind the introduction at the end.
std::string render_reference() {
  std::string out =
      "# Kiru commands\n"
      "\n"
      "Every command Kiru answers, by area: its arguments and what it does. Call one from the\n"
      "command line with `kiru invoke NAME 'ARGS'`, where `ARGS` is one JSON object holding the\n"
      "arguments by name, or type the name and the arguments into the page's Command box. An\n"
      "argument marked optional may be left out; every other one must be given. An argument of\n"
      "type JSON takes any JSON value (an object, a list, or a string holding JSON text); a\n"
      "text argument whose name ends in `_json` takes JSON written as a string\n"
      "(`\"conditions_json\":\"[...]\"`). The [README](../README.md) shows the everyday ones\n"
      "with their answers.\n"
      "\n"
      "This file is written from the command table (`src/commands/command_table.h`, with the\n"
      "lines of `src/commands/command_summaries.h`); a test fails when the two differ. To write\n"
      "it again: `KIRU_WRITE_COMMAND_REFERENCE=1 build/tests/commands/kiru_commands_tests\n"
      "--gtest_filter=CommandReference.*`.\n"
      "\n";
  std::string contents;
  std::string sections;
  // Zero means that no area is open yet, so the subsystem numbers in the table have to start above
  // it.
  uint8_t area = 0;
  size_t in_area = 0;
  // Writes the contents line of the area just finished. It cannot be written earlier, since the
  // number of commands is known only when the area ends.
  auto close_area = [&] {
    if (area == 0) return;
    const std::string title(area_title(area));
    contents += "- [" + title + "](#" + anchor(title) + ") (" + std::to_string(in_area) + ")\n";
  };
  for (size_t i = 0; i < COMMAND_COUNT; ++i) {
    const CommandSpec& c = COMMANDS[i];
    // A change of subsystem starts a new section, so the commands of one area must stand together
    // in the table. Subsystems 1, 1, 2 close area 1 with a count of 2 at the third command; 1, 2,
    // 1 would list area 1 twice.
    if (c.subsystem != area) {
      close_area();
      area = c.subsystem;
      in_area = 0;
      sections += "\n## " + std::string(area_title(area)) + "\n\n";
      sections += "| Command | Arguments | What it does |\n| --- | --- | --- |\n";
    }
    ++in_area;
    // The summary is taken by position, so COMMAND_SUMMARIES must keep the same order as COMMANDS.
    sections += "| `" + std::string(c.name) + "` | " + arguments_cell(c) + " | " +
                std::string(COMMAND_SUMMARIES[i].summary) + " |\n";
  }
  // The loop closes an area when the next one begins, so the last one is closed here.
  close_area();
  return out + contents + sections;
}

TEST(CommandReference, TheFileIsWrittenFromTheTable) {
  const std::filesystem::path file = std::filesystem::path(KIRU_SOURCE_DIR) / "docs" / "commands.md";
  const std::string expected = render_reference();
  // The variable may be unset, which gives a null pointer, and only a value starting with 1 turns
  // writing on.
  if (const char* write = std::getenv("KIRU_WRITE_COMMAND_REFERENCE"); write && *write == '1') {
    test::write_bytes(file, expected);
  }
  // Runs after a write too, which confirms what reached the disk. Comparing inside EXPECT_TRUE
  // keeps both full texts out of the failure message.
  EXPECT_TRUE(test::read_bytes(file) == expected)
      << file << " differs from the command table; write it again with "
      << "KIRU_WRITE_COMMAND_REFERENCE=1 build/tests/commands/kiru_commands_tests "
      << "--gtest_filter=CommandReference.*";
}

// An area without a title would produce an empty heading and a contents link with no text.
TEST(CommandReference, EveryAreaHasATitle) {
  for (const CommandSpec& c : COMMANDS) EXPECT_FALSE(area_title(c.subsystem).empty()) << c.name;
}

}  // namespace
}  // namespace kiru::commands
