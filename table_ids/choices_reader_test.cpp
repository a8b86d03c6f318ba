#include "table_ids/choices_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/program_run.h"

namespace {

using Sequence = std::vector<std::int32_t>;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Writes `content` to a file of its own and reads it back.
std::optional<Sequence> readContent(const std::string& content) {
  const test_support::ScratchDirectory scratch;
  const std::filesystem::path path = scratch.work() / "choices.txt";
  test_support::writeFile(path, content);
  const support::ErrorOr<table_ids::Choices> choices = table_ids::readChoices(path.string());
  if (!choices) {
    return std::nullopt;
  }
  return table_ids::valuesByLine(*choices);
}

// readChoices on `path` in a thread of its own, so that the test can feed the file meanwhile.
class ReadingThread {
 public:
  explicit ReadingThread(std::string path)
      : thread_([this, path = std::move(path)] {
          choices_ = table_ids::readChoices(path);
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
  [[nodiscard]] pthread_t handle() { return thread_.native_handle(); }
  // Waits for readChoices to return, and returns what it gave.
  support::ErrorOr<table_ids::Choices> finish() {
    thread_.join();
    return std::move(choices_);
  }

 private:
  support::ErrorOr<table_ids::Choices> choices_{table_ids::Choices{}};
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
std::optional<Sequence> readThroughPipe(const std::string& content, std::size_t piece) {
  const test_support::ScratchDirectory scratch;
  const std::string path = makeFifo(scratch);
  ReadingThread reader(path);
  {
    const FifoWriter writer(path);
    for (std::size_t from = 0; from < content.size(); from += piece) {
      writer.writeTaken(content.data() + from, std::min(piece, content.size() - from), reader);
    }
  }
  const support::ErrorOr<table_ids::Choices> choices = reader.finish();
  if (!choices) {
    return std::nullopt;
  }
  return table_ids::valuesByLine(*choices);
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
    // Through a pipe, in pieces of every size: a short read is not the end of the file.
    for (std::size_t piece = 1; piece <= std::max<std::size_t>(c.content.size(), 1); ++piece) {
      EXPECT_EQ(readThroughPipe(c.content, piece), c.values) << "in pieces of " << piece;
    }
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
      scan.feed(content.data() + from, cut - from);
      from = cut;
    }
    scan.feed(content.data() + from, content.size() - from);
    return table_ids::valuesByLine(std::move(scan).finish());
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
  const test_support::ScratchDirectory scratch;
  struct Case {
    const char* name;
    std::filesystem::path path;
    int error;
  };
  std::filesystem::create_directory(scratch.work() / "directory");
  const Case cases[] = {
      {"a missing file", scratch.work() / "missing.txt", ENOENT},
      {"a directory", scratch.work() / "directory", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table_ids::readChoices(c.path.string()).error(),
              std::error_code(c.error, std::generic_category()));
  }
}

// How the signal handler below fared: 0 before it ran, 1 once its filter is in place, -1 when
// the system refused the filter.
std::atomic<int> readFilter{0};

// Makes every later read of the thread it runs on fail with EIO: a seccomp filter binds only the
// thread that installs it, and its descendants. The thread makes only native system calls, so
// the filter needs to look at the call's number alone.
// NOLINTNEXTLINE(bugprone-signal-handler): prctl is a plain system call
extern "C" void failLaterReads(int /*signal*/) {
  static sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  static sock_fprog program = {sizeof rules / sizeof rules[0], rules};
  const bool installed = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
  readFilter = installed ? 1 : -1;
}

// The first read of a FIFO returns two lines; then the reading thread gets a signal whose handler
// fails its reads from then on, so the next read fails part way through the file.
TEST(ReadChoices, GivesNoValuesWhenAReadFailsPartWay) {
  struct sigaction failing = {};
  failing.sa_handler = failLaterReads;
  struct sigaction earlier = {};
  ASSERT_EQ(sigaction(SIGUSR1, &failing, &earlier), 0);
  const test_support::ScratchDirectory scratch;
  const std::string path = makeFifo(scratch);
  const std::string firstPart = "T[0] = 0, R[0] = 0\nT[1] = 15, R[1] = 1\n";
  ReadingThread reader(path);
  const FifoWriter writer(path);
  writer.writeTaken(firstPart.data(), firstPart.size(), reader);
  readFilter = 0;
  ASSERT_EQ(pthread_kill(reader.handle(), SIGUSR1), 0);
  while (readFilter == 0) {
    std::this_thread::yield();
  }
  sigaction(SIGUSR1, &earlier, nullptr);
  ASSERT_EQ(readFilter, 1) << "the system refused the seccomp filter";
  // The write end stays open until readChoices returns, so only the failure can end its reading.
  const support::ErrorOr<table_ids::Choices> choices = reader.finish();
  EXPECT_EQ(choices.error(), std::error_code(EIO, std::generic_category()));
}

// A run holds at most kMaxRunLines lines; the next line of its value starts another run.
TEST(ScanChoices, ARunThatIsFullGoesOnInANewOne) {
  const std::size_t full = table_ids::kMaxRunLines;
  const std::string content =
      "4\n7" + std::string(full, '\n') + " 7\n\n3\n" + std::string(full, '\n');
  table_ids::ChoicesScan scan;
  scan.feed(content.data(), content.size());
  const table_ids::Choices choices = std::move(scan).finish();
  EXPECT_EQ(choices.runValues, (Sequence{4, 7, 7, 3, 3}));
  EXPECT_EQ(choices.runLines, (std::vector<std::uint16_t>{1, table_ids::kMaxRunLines, 2,
                                                          table_ids::kMaxRunLines, 1}));
  EXPECT_EQ(choices.tokenlessTail, full);
}

}  // namespace
