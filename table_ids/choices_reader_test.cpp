#include "table_ids/choices_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "table_ids/choices_testing.h"
#include "test_support/program_run.h"

namespace {

using choices_testing::Runs;
using Sequence = std::vector<std::int32_t>;

const std::error_code kNoNumber = table_ids::ChoicesError::kNoNumber;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// One value per line, or the reason a reading gave none.
struct Reading {
  std::error_code error;
  Sequence values;

  bool operator==(const Reading& other) const {
    return error == other.error && values == other.values;
  }
};

std::ostream& operator<<(std::ostream& out, const Reading& reading) {
  if (reading.error) {
    return out << reading.error.message();
  }
  return out << testing::PrintToString(reading.values);
}

Reading readingOf(const support::ErrorOr<table_ids::Choices>& choices) {
  if (!choices) {
    return {choices.error(), {}};
  }
  return {{}, choices_testing::valuesByLine(*choices)};
}

// The choices of `content` fed whole.
table_ids::Choices scanned(const std::string& content) {
  table_ids::ChoicesScan scan;
  scan.feed(content.data(), content.size());
  return *std::move(scan).finish();
}

// Writes `content` to a file of its own and reads it back.
Reading readContent(const std::string& content) {
  const test_support::ScratchDirectory scratch;
  const std::filesystem::path path = scratch.work() / "choices.txt";
  test_support::writeFile(path, content);
  return readingOf(table_ids::readChoices(path.c_str()));
}

// readChoices on `path` in a thread of its own, so that the test can feed the file meanwhile.
class ReadingThread {
 public:
  explicit ReadingThread(std::string path)
      : thread_([this, path = std::move(path)] {
          choices_ = table_ids::readChoices(path.c_str());
          done_ = true;
        }) {}
  ~ReadingThread() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  [[nodiscard]] bool done() const { return done_; }
  // Waits for readChoices to return, and returns what it gave.
  support::ErrorOr<table_ids::Choices> finish() {
    thread_.join();
    return std::move(choices_);
  }

 private:
  support::ErrorOr<table_ids::Choices> choices_{std::error_code()};
  std::atomic<bool> done_{false};
  std::thread thread_;  // last, so that it starts once the rest is there
};

// The write end of a FIFO. Its open waits for the reader's, so that closing it always ends the
// reading; a spare read end keeps a write after the reader has gone from raising SIGPIPE. Both
// are closed when it goes.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CLOEXEC)),
        spare_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0 || spare_ < 0) {
      throw std::system_error(errno, std::generic_category(), "open " + path);
    }
  }
  ~FifoWriter() {
    close(spare_);
    close(fd_);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // Writes `size` bytes at `data`, then waits until the reader has taken all of them, or has
  // ended; a read that starts after it therefore returns only what the next write brings.
  void writeTaken(const char* data, std::size_t size, const ReadingThread& reader) const {
    if (write(fd_, data, size) != static_cast<ssize_t>(size)) {
      throw std::system_error(errno, std::generic_category(), "write to the FIFO");
    }
    int pending = 1;
    while (!reader.done() && ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0) {
      std::this_thread::yield();
    }
  }

 private:
  int fd_;
  int spare_;
};

// Makes a FIFO in `scratch` and returns its path.
std::string makeFifo(const test_support::ScratchDirectory& scratch) {
  std::string path = (scratch.work() / "choices.fifo").string();
  if (mkfifo(path.c_str(), 0600) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkfifo " + path);
  }
  return path;
}

// Reads `content` through a FIFO that gets it `piece` bytes at a time, so that every read but
// the last returns one piece.
Reading readThroughPipe(const std::string& content, std::size_t piece) {
  const test_support::ScratchDirectory scratch;
  const std::string path = makeFifo(scratch);
  ReadingThread reader(path);
  {
    const FifoWriter writer(path);
    for (std::size_t from = 0; from < content.size(); from += piece) {
      writer.writeTaken(content.data() + from, std::min(piece, content.size() - from), reader);
    }
  }
  return readingOf(reader.finish());
}

// Each line after one that holds a number, as a file without a number is refused.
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
    EXPECT_EQ(readContent("1\n" + c.line + "\n"), (Reading{{}, {1, c.value}}));
  }
}

TEST(ReadChoices, LinesOfAFile) {
  // The reader's own reason carries a category of its own, "choices", beside the system's.
  EXPECT_STREQ(kNoNumber.category().name(), "choices");
  struct Case {
    const char* name;
    std::string content;
    Reading reading;
  };
  const Case cases[] = {
      {"the built-in choices file",
       "T[0] = 0, R[0] = 0\nT[1] = 15, R[1] = 1\nT[2] = 15, R[2] = 1\nT[3] = 40, R[3] = 3\n"
       "T[4] = 55, R[4] = 4\nT[5] = 55, R[5] = 4\nMaximum total bonus = 55\n",
       {{}, {0, 1, 1, 3, 4, 4, 55}}},
      {"CRLF line ends", "T[0] = 0, R[0] = 0\r\nT[1] = 15, R[1] = 1\r\n", {{}, {0, 1}}},
      {"no final line feed", "1\n2", {{}, {1, 2}}},
      {"a last line of blanks", "6\n  ", {{}, {6, 6}}},
      {"a blank line repeats the value before it", "T[1] = 15, R[1] = 1\n\n3\n", {{}, {1, 1, 3}}},
      {"blank lines before any token give 0", "\n \n4\n", {{}, {0, 0, 4}}},
      {"the value is not reset by a line of blanks", "-3\n\t\n\n", {{}, {-3, -3, -3}}},
      {"a zero is a number", "T[0] = 0", {{}, {0}}},
      // No line ends with a number: never a file that the choices program wrote.
      {"an empty file", "", {kNoNumber, {}}},
      {"a lone line feed", "\n", {kNoNumber, {}}},
      {"only blank lines", "\n \t\n\r\n", {kNoNumber, {}}},
      {"cut off before the first number", "T[", {kNoNumber, {}}},
      {"cut off after the first line's tokens", "T[0] = 0, R[0] =", {kNoNumber, {}}},
      {"signs without digits", "+\n-\n", {kNoNumber, {}}},
      {"a number that is not a line's last token", "5 x\n", {kNoNumber, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readContent(c.content), c.reading);
    // Through a pipe, in pieces of every size: a short read is not the end of the file.
    for (std::size_t piece = 1; piece <= std::max<std::size_t>(c.content.size(), 1); ++piece) {
      EXPECT_EQ(readThroughPipe(c.content, piece), c.reading) << "in pieces of " << piece;
    }
  }
}

TEST(ReadChoices, LongLinesAcrossReadBlocks) {
  // Digits and blanks run over many read blocks; the digits clamp, the last token counts.
  const std::string longRun(200000, '9');
  const std::string blanks(150000, ' ');
  EXPECT_EQ(readContent(longRun + "\n" + blanks + "-" + longRun + blanks + "\n" + blanks + "12"),
            (Reading{{}, {kMax, kMin, 12}}));
}

// Pieces as a file is read in blocks: every cut of a content gives the values of the whole.
TEST(ScanChoices, AnyCutIntoPiecesGivesTheSameValues) {
  struct Case {
    std::string content;
    Reading reading;
  };
  const Case cases[] = {
      {"T[3] = 40, R[3] = 3\nMaximum total bonus = 55\n", {{}, {3, 55}}},
      {"12 34\n  \n-5\r\n9", {{}, {34, 34, -5, 9}}},
      {"\t 9 \v\f\r", {{}, {9}}},
      {"+-5 --5 -2147483649\n\n007", {{}, {kMin, kMin, 7}}},
      // A sign only at a token's start, and no digit after a stop: a cut within any of these
      // tokens leaves their values.
      {"3-4\n12a3\n+-5\n", {{}, {3, 12, 0}}},
      {"99999999999 x\n", {kNoNumber, {}}},
      {"\n\n", {kNoNumber, {}}},
  };
  const auto scanInPieces = [](const std::string& content, const std::vector<std::size_t>& cuts) {
    table_ids::ChoicesScan scan;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      scan.feed(content.data() + from, cut - from);
      from = cut;
    }
    scan.feed(content.data() + from, content.size() - from);
    return readingOf(std::move(scan).finish());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << '"');
    EXPECT_EQ(scanInPieces(c.content, {}), c.reading);
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 0; cut <= c.content.size(); ++cut) {
      EXPECT_EQ(scanInPieces(c.content, {cut}), c.reading) << "cut at " << cut;
      everyByte.push_back(cut);
    }
    EXPECT_EQ(scanInPieces(c.content, everyByte), c.reading) << "a byte at a time";
  }
}

TEST(ReadChoices, FailsOnAFileItCannotRead) {
  const test_support::ScratchDirectory scratch;
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::error_code error;
  };
  std::filesystem::create_directory(scratch.work() / "directory");
  const Case cases[] = {
      {"a missing file", scratch.work() / "missing.txt",
       std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a directory", scratch.work() / "directory",
       std::make_error_code(std::errc::is_a_directory)},
      {"/dev/null", "/dev/null", kNoNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table_ids::readChoices(c.path.c_str()).error(), c.error);
  }
}

// However many lines in a row share a value, they stay one run, counted in full.
TEST(ScanChoices, EqualLinesInARowAreOneRun) {
  struct Case {
    const char* name;
    std::uint64_t lines;
  };
  const Case cases[] = {
      {"65,534 lines", 65534},
      {"65,535 lines", 65535},
      {"65,536 lines", 65536},
      {"200,000 lines", 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scan = [](const std::string& content) {
      return choices_testing::runsOf(scanned(content));
    };
    std::string tokens;
    for (std::uint64_t line = 0; line < c.lines; ++line) {
      tokens += "7\n";
    }
    EXPECT_EQ(scan("4\n" + tokens + "3\n"), (Runs{{4, 1}, {7, c.lines}, {3, 1}}));
    // Blank lines that repeat the 7, then lines of 7 again.
    const std::string blanks(static_cast<std::size_t>(c.lines), '\n');
    EXPECT_EQ(scan("4\n7" + blanks + (tokens + "3\n\n")), (Runs{{4, 1}, {7, 2 * c.lines}, {3, 2}}));
    // A second long run of another length right after it keeps its own count.
    std::string twoRuns = "4\n" + tokens;
    for (std::uint64_t line = 0; line < c.lines / 2 + 3; ++line) {
      twoRuns += "5\n";
    }
    twoRuns += "3\n";
    EXPECT_EQ(scan(twoRuns), (Runs{{4, 1}, {7, c.lines}, {5, c.lines / 2 + 3}, {3, 1}}));
  }
}

TEST(Choices, RunsBeforeSummary) {
  struct Case {
    const char* name;
    table_ids::Choices choices;
    std::size_t runs;
  };
  const Case cases[] = {
      {"no lines", {}, 0},
      {"only the summary line", choices_testing::choicesOf({{55, 1}}), 0},
      {"only token-less lines", choices_testing::choicesOf({}, 3), 0},
      {"the built-in choices file",
       choices_testing::choicesOf({{0, 1}, {1, 2}, {3, 1}, {4, 2}, {55, 1}}), 4},
      {"a summary equal to the table before it", choices_testing::choicesOf({{0, 1}, {1, 2}}), 2},
      {"token-less lines after the summary",
       choices_testing::choicesOf({{0, 1}, {1, 1}, {55, 1}}, 3), 2},
      {"token-less lines after a summary equal to the table before it",
       choices_testing::choicesOf({{0, 1}, {1, 2}}, 3), 2},
      {"a summary at the end of a long run", choices_testing::choicesOf({{0, 1}, {7, 70000}}, 2),
       2},
      {"a summary that starts a long run", choices_testing::choicesOf({{0, 1}, {7, 1}}, 69999), 1},
      {"70,000 token-less lines", choices_testing::choicesOf({}, 70000), 0},
      {"a line with a token after token-less ones", scanned("1\n\n2\n3\n"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.choices.runsBeforeSummary(), c.runs);
  }
}

}  // namespace
