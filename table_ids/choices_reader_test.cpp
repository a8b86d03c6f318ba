#include "table_ids/choices_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "test_support/program_run.h"

namespace {

using Sequence = std::vector<std::int32_t>;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Writes `content` to a file of its own and reads it back.
std::optional<Sequence> readContent(const std::string& content) {
  const test_support::ScratchFolder folder;
  const std::filesystem::path path = folder.work() / "choices.txt";
  test_support::writeFile(path, content);
  std::error_code error;
  table_ids::Choices choices = table_ids::readChoices(path.string(), error);
  if (error) {
    return std::nullopt;
  }
  return std::move(choices.values);
}

TEST(ReadChoices, ValueOfOneLine) {
  struct Case {
    std::string line;
    std::int32_t value;
  };
  const Case cases[] = {
      {"T[3] = 40, R[3] = 3", 3},
      {"Maximum total bonus = 55", 55},
      {"T[3]", 0},
      {"R[3]", 0},
      {"=", 0},
      {"40,", 40},
      {"+17", 17},
      {"-17", -17},
      {"007", 7},
      {"-0", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"--5", 0},
      {"5-3", 5},
      {"12abc34", 12},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"99999999999999999999999999999999", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"-99999999999999999999999999999999", kMin},
      {"0000000000000000000000000000000000012", 12},
      {"5 x", 0},
      {"x 5", 5},
      {"\t 9 \v\f\r", 9},
      {std::string("4\0002", 3), 4},
      {std::string("7 \0", 3), 0},
      {"\xc2\xb9 8\xff", 8},
      {"\xd9\xa3", 0},  // an Arabic-Indic digit is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.line << '"');
    EXPECT_EQ(readContent(c.line + "\n"), Sequence{c.value});
  }
}

TEST(ReadChoices, LinesOfAFile) {
  struct Case {
    const char* name;
    std::string content;
    Sequence values;
  };
  const Case cases[] = {
      {"the built-in choices file",
       "T[0] = 0, R[0] = 0\nT[1] = 15, R[1] = 1\nT[2] = 15, R[2] = 1\nT[3] = 40, R[3] = 3\n"
       "T[4] = 55, R[4] = 4\nT[5] = 55, R[5] = 4\nMaximum total bonus = 55\n",
       {0, 1, 1, 3, 4, 4, 55}},
      {"CRLF line ends", "T[0] = 0, R[0] = 0\r\nT[1] = 15, R[1] = 1\r\n", {0, 1}},
      {"no final line feed", "1\n2", {1, 2}},
      {"a last line of blanks", "6\n  ", {6, 6}},
      {"a blank line repeats the value before it", "T[1] = 15, R[1] = 1\n\n3\n", {1, 1, 3}},
      {"blank lines before any token give 0", "\n \n4\n", {0, 0, 4}},
      {"the value is not reset by a line of blanks", "-3\n\t\n\n", {-3, -3, -3}},
      {"an empty file", "", {}},
      {"a lone line feed", "\n", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readContent(c.content), c.values);
  }
}

TEST(ReadChoices, LongLinesAcrossReadBlocks) {
  // Digits and blanks run over many read blocks; the digits clamp, the last token counts.
  const std::string longRun(200000, '9');
  const std::string blanks(150000, ' ');
  EXPECT_EQ(readContent(longRun + "\n" + blanks + "-" + longRun + blanks + "\n" + blanks + "12"),
            (Sequence{kMax, kMin, 12}));
}

// Pieces as a file is read in blocks: every cut of a content gives the values of the whole.
TEST(ScanChoices, AnyCutIntoPiecesGivesTheSameValues) {
  struct Case {
    std::string content;
    Sequence values;
  };
  const Case cases[] = {
      {"T[3] = 40, R[3] = 3\nMaximum total bonus = 55\n", {3, 55}},
      {"12 34\n  \n-5\r\n9", {34, 34, -5, 9}},
      {"\t 9 \v\f\r", {9}},
      {"+-5 --5 -2147483649\n\n007", {kMin, kMin, 7}},
      {"99999999999 x\n", {0}},
      {"\n\n", {0, 0}},
  };
  const auto scanInPieces = [](const std::string& content, const std::vector<std::size_t>& cuts) {
    table_ids::ChoicesScan scan;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      table_ids::scanChoices(scan, content.data() + from, cut - from);
      from = cut;
    }
    table_ids::scanChoices(scan, content.data() + from, content.size() - from);
    return table_ids::finishChoices(std::move(scan)).values;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << '"');
    EXPECT_EQ(scanInPieces(c.content, {}), c.values);
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 0; cut <= c.content.size(); ++cut) {
      EXPECT_EQ(scanInPieces(c.content, {cut}), c.values) << "cut at " << cut;
      everyByte.push_back(cut);
    }
    EXPECT_EQ(scanInPieces(c.content, everyByte), c.values) << "a byte at a time";
  }
}

TEST(ReadChoices, FailsOnAFileItCannotRead) {
  const test_support::ScratchFolder folder;
  struct Case {
    const char* name;
    std::filesystem::path path;
    int error;
  };
  std::filesystem::create_directory(folder.work() / "directory");
  const Case cases[] = {
      {"a missing file", folder.work() / "missing.txt", ENOENT},
      {"a directory", folder.work() / "directory", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error;
    EXPECT_TRUE(table_ids::readChoices(c.path.string(), error).values.empty());
    EXPECT_EQ(error, std::error_code(c.error, std::generic_category()));
  }
}

}  // namespace
