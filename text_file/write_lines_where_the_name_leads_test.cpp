// Where a run of line_writer writes when its name is not simply a file of the folder: through
// links, as the kernel's open follows them, without /proc too and past PATH_MAX; in place, for
// what is not a regular file or cannot be renamed over (a FIFO, standard output, a file no folder
// holds, a file mounted over the name); and over a file with a second link, or an empty one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/io_faults.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"
#include "text_file/line_writer_testing.h"

namespace {

namespace fs = std::filesystem;

using line_writer_testing::kFiles;
using line_writer_testing::kName;
using line_writer_testing::kWritten;
using line_writer_testing::refusal;
using line_writer_testing::runIsolated;

// What is not a regular file is written in place, through the very object the kernel opened:
// standard output through a link to /dev/stdout, and a FIFO.
TEST(WriteLinesWhereTheNameLeads, WritesInPlaceWhatIsNotARegularFile) {
  const test_support::ScratchDirectory piped;
  fs::create_symlink("/dev/stdout", piped.work() / kName);
  const test_support::RunResult run =
      test_support::runShell("\"$0\" | cat", piped, {LINE_WRITER_PATH});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWritten);
  EXPECT_EQ(fs::read_symlink(piped.work() / kName), "/dev/stdout");

  const test_support::ScratchDirectory scratch;
  const fs::path fifo = scratch.work() / kName;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for reading and writing, the FIFO neither blocks the program's open nor loses
  // what it holds when the program closes it.
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const test_support::RunResult wrote = test_support::runProgram(LINE_WRITER_PATH, scratch);
  EXPECT_EQ(wrote.status, 0) << wrote.err;
  std::string content(4096, '\0');
  const ssize_t length = read(reader, content.data(), content.size());
  close(reader);
  content.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  EXPECT_EQ(content, kWritten);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// What is written in place has no earlier file to fall back on, but its failures are reported
// all the same: a close of a FIFO that fails ends the run with status 1 and the reason.
TEST(WriteLinesWhereTheNameLeads, ReportsAFailedCloseOfWhatItWritesInPlace) {
  std::vector<int> readers;  // held open, so that neither open of the FIFO blocks
  const auto fifo = [&readers](const test_support::ScratchDirectory& scratch) {
    const fs::path path = scratch.work() / kName;
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    readers.push_back(open(path.c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_GE(readers.back(), 0);
  };
  // The close of the FIFO in a clean run: the how-manieth of the run's closes.
  int occurrence = 0;
  {
    const test_support::ScratchDirectory clean;
    ASSERT_NO_FATAL_FAILURE(fifo(clean));
    const std::string trace = clean.outside("trace").string();
    ASSERT_EQ(test_support::runTraced(LINE_WRITER_PATH, clean, trace, {}).status, 0);
    for (const test_support::TracedCall& call :
         test_support::callsOnFiles(test_support::readFile(trace), kFiles)) {
      occurrence = call.name == "close" ? call.occurrence : occurrence;
    }
  }
  ASSERT_GT(occurrence, 0);
  const test_support::ScratchDirectory scratch;
  ASSERT_NO_FATAL_FAILURE(fifo(scratch));
  const test_support::RunResult run =
      test_support::runTraced(LINE_WRITER_PATH, scratch, scratch.outside("trace").string(),
                              {"inject=close:error=EIO:when=" + std::to_string(occurrence)});
  for (const int reader : readers) {
    close(reader);
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, refusal("Input/output error"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(scratch.work() / kName)));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// A regular file that no folder entry holds is written in place as `>` writes it, and ends where
// the new content ends. One of the kernel's settings has an entry, beside which no file can be
// made: the run is refused with the kernel's reason, and leaves the link as it was.
TEST(WriteLinesWhereTheNameLeads, WritesInPlaceARegularFileThatNoFolderHolds) {
  const test_support::ScratchDirectory unnamed;
  fs::create_symlink("/dev/stdout", unnamed.work() / kName);
  // Standard output is a file whose only name is removed before the run; its earlier content is
  // longer than the new one.
  const test_support::RunResult run = test_support::runShell(
      R"(exec 3>../unnamed 4<../unnamed && rm ../unnamed && printf '%0300d\n' 0 >&3 &&
         "$0" >&3 && cat <&4)",
      unnamed, {LINE_WRITER_PATH});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kWritten);
  EXPECT_EQ(test_support::entriesIn(unnamed.work()), 1u);

  const test_support::ScratchDirectory setting;
  fs::create_symlink("/proc/self/comm", setting.work() / kName);
  const test_support::RunResult named = test_support::runProgram(LINE_WRITER_PATH, setting);
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, refusal("Operation not permitted"));  // procfs makes no unnamed file
  EXPECT_EQ(fs::read_symlink(setting.work() / kName), "/proc/self/comm");
  EXPECT_EQ(test_support::entriesIn(setting.work()), 1u);
}

// A file mounted over the name, as a bind mount of one file is, cannot be renamed over: it is
// written in place too.
TEST(WriteLinesWhereTheNameLeads, WritesInPlaceAFileMountedOverTheName) {
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const test_support::ScratchDirectory mounted;
  test_support::writeFile(mounted.work() / kName, test_support::kEarlierResult);
  test_support::writeFile(mounted.outside("source"), test_support::kEarlierResult);
  const test_support::RunResult bound =
      runIsolated(mounted, "mount --bind ../source " + std::string(kName));
  EXPECT_EQ(bound.status, 0) << bound.err;
  EXPECT_EQ(test_support::readFile(mounted.outside("source")), kWritten);
  EXPECT_EQ(test_support::readFile(mounted.work() / kName), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(mounted.work()), 1u);
}

// Without /proc/self/fd, as in a chroot or a container without /proc, a link is followed one
// readlink at a time to find the folder of the file that the kernel's open gave, which must be
// that very file. An empty file system over the run's own /proc/<pid>/fd hides it (the
// sanitizers need the rest of /proc).
TEST(WriteLinesWhereTheNameLeads, FindsTheFileBehindALinkWithoutProc) {
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    const char* link;    // what the file's name names, from the work directory
    const char* second;  // a second link, ../elsewhere/second, or null
    bool earlier;        // whether ../elsewhere/target.txt is there before the run
  };
  const Case cases[] = {
      {"a link to a file", "../elsewhere/target.txt", nullptr, true},
      {"a link that names nothing yet", "../elsewhere/target.txt", nullptr, false},
      {"a link to a link", "../elsewhere/second", "target.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path elsewhere = scratch.outside("elsewhere");
    fs::create_directory(elsewhere);
    if (c.earlier) {
      test_support::writeFile(elsewhere / "target.txt", test_support::kEarlierResult);
    }
    if (c.second != nullptr) {
      fs::create_symlink(c.second, elsewhere / "second");
    }
    fs::create_symlink(c.link, scratch.work() / kName);
    struct stat before {};
    stat((elsewhere / "target.txt").c_str(), &before);
    const test_support::RunResult run =
        runIsolated(scratch, "mount -t tmpfs none /proc/$$/fd && ! test -e /proc/self/fd/0");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(elsewhere / "target.txt"), kWritten);
    EXPECT_EQ(fs::read_symlink(scratch.work() / kName), c.link);
    // Replaced, not written over.
    struct stat after {};
    ASSERT_EQ(stat((elsewhere / "target.txt").c_str(), &after), 0);
    EXPECT_TRUE(!c.earlier || after.st_ino != before.st_ino);
    EXPECT_EQ(test_support::entriesIn(elsewhere), c.second != nullptr ? 2u : 1u);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// A link in a folder whose path is longer than PATH_MAX, where `>` still writes: /proc cannot
// name such a folder, so the file is found by following the link from the folder itself. The
// chain of folders is made, used and looked at one step at a time from the shell, since no path
// from the scratch folder reaches that deep; rm -rf removes it, which std::filesystem cannot.
TEST(WriteLinesWhereTheNameLeads, ReplacesAFileThroughALinkInAFolderPastPathMax) {
  const test_support::ScratchDirectory scratch;
  struct DeepTree {
    const test_support::ScratchDirectory& scratch;
    ~DeepTree() { test_support::runShell("rm -rf deep", scratch); }
  } const deepTree{scratch};
  const test_support::RunResult run = test_support::runShell(
      R"sh(level=$(printf '%0200d' 0)
         mkdir deep && cd -P deep || exit 1
         for step in $(seq 25); do mkdir "$level" && cd -P "$level" || exit 1; done
         [ "${#PWD}" -gt 4096 ] || { echo "only ${#PWD} bytes deep"; exit 1; }
         printf '%s' "$1" >earlier.txt && ln -s earlier.txt "$2" || exit 1
         "$0"; echo "status $?"
         echo "link $(readlink "$2")"
         echo "entries" $(ls -A)
         cat earlier.txt)sh",
      scratch, {LINE_WRITER_PATH, test_support::kEarlierResult, kName});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "status 0\nlink earlier.txt\nentries earlier.txt " + std::string(kName) +
                         "\n" + kWritten);
}

// A file with a second hard link gets a new file under its name; the second name keeps the
// earlier content.
TEST(WriteLinesWhereTheNameLeads, ReplacesAFileWithASecondLinkWhichKeepsTheEarlierContent) {
  const test_support::ScratchDirectory linked;
  test_support::writeFile(linked.work() / kName, test_support::kEarlierResult);
  fs::create_hard_link(linked.work() / kName, linked.outside("second"));
  EXPECT_EQ(test_support::runProgram(LINE_WRITER_PATH, linked).status, 0);
  EXPECT_EQ(test_support::readFile(linked.work() / kName), kWritten);
  EXPECT_EQ(test_support::readFile(linked.outside("second")), test_support::kEarlierResult);
}

// An empty earlier file is replaced as any other.
TEST(WriteLinesWhereTheNameLeads, ReplacesAnEmptyEarlierFile) {
  const test_support::ScratchDirectory empty;
  test_support::writeFile(empty.work() / kName, "");
  EXPECT_EQ(test_support::runProgram(LINE_WRITER_PATH, empty).status, 0);
  EXPECT_EQ(test_support::readFile(empty.work() / kName), kWritten);
}

}  // namespace
