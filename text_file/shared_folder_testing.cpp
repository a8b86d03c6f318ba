#include "text_file/shared_folder_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "test_support/io_faults.h"
#include "text_file/line_writer_testing.h"

namespace shared_folder_testing {

namespace fs = std::filesystem;

using line_writer_testing::kFiles;
using line_writer_testing::kName;
using line_writer_testing::kWritten;
using line_writer_testing::refusal;
using test_support::kGroup;
using test_support::kOtherUser;
using test_support::kThirdUser;
using test_support::User;

void giveTo(const std::optional<User>& user, const fs::path& path) {
  ASSERT_EQ(chown(path.c_str(), user ? user->uid : 0, user ? user->gid : 0), 0);
}

void makeSticky(const fs::path& folder) {
  ASSERT_EQ(chown(folder.c_str(), kThirdUser, kThirdUser), 0);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
}

void makeHeldFifo(const fs::path& path, int& reader) {
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  reader = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
}

std::string sentTo(int reader) {
  std::string received(4096, '\0');
  const ssize_t length = read(reader, received.data(), received.size());
  received.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return received;
}

void expectSucceededOrRefused(const test_support::RunResult& run, const char* err) {
  if (err == nullptr) {
    EXPECT_EQ(run.status, 0) << run.err;
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, refusal(err));
  }
}

namespace {

// The attacker of the race tests, in the victim's group, and what they plant.
const User kAttacker = {kOtherUser, kGroup, {kGroup}};
const char* const kPlanted = "planted\n";

// Makes the folder of case `c`, and the victim's earlier file in it, as before every run; beside
// it, the attacker's folder "theirs" and the victim's "home", each with a file.txt.
void prepareFolder(const RaceCase& c, const test_support::ScratchDirectory& scratch) {
  test_support::openToOtherUsers(scratch);
  const fs::path& work = scratch.work();
  if (c.sticky) {
    ASSERT_NO_FATAL_FAILURE(makeSticky(work));
  } else {
    ASSERT_EQ(chown(work.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(work.c_str(), 02775), 0);
    test_support::writeFile(work / kName, test_support::kEarlierResult);
    ASSERT_NO_FATAL_FAILURE(giveTo(c.victim, work / kName));
    ASSERT_EQ(chmod((work / kName).c_str(), 0644), 0);
  }
  const fs::path theirs = scratch.outside("theirs");
  fs::create_directory(theirs);
  test_support::writeFile(theirs / "file.txt", kPlanted);
  ASSERT_EQ(chown(theirs.c_str(), kAttacker.uid, kAttacker.gid), 0);
  ASSERT_EQ(chown((theirs / "file.txt").c_str(), kAttacker.uid, kAttacker.gid), 0);
  ASSERT_EQ(chmod((theirs / "file.txt").c_str(), 0644), 0);
  const fs::path home = scratch.outside("home");
  fs::create_directory(home);
  test_support::writeFile(home / "file.txt", test_support::kEarlierResult);
  ASSERT_NO_FATAL_FAILURE(giveTo(c.victim, home));
  ASSERT_NO_FATAL_FAILURE(giveTo(c.victim, home / "file.txt"));
}

// Whether `call` of a run is the window `window`; `flushed` says the hidden file's fsync, and
// the commit with it, has come.
bool isWindow(Window window, const test_support::TracedCall& call, bool flushed) {
  switch (window) {
    case Window::kAfterLookUp:
      return call.name == "newfstatat" && !call.hidden;
    case Window::kAfterOpen:
      return call.name == "openat" && !call.hidden;
    case Window::kBeforeCommit:
      return call.name == "fsync" && call.hidden;
    case Window::kBeforeExchange:
      return flushed && call.name == "newfstatat" && !call.hidden;
  }
  return false;
}

// Sets `stop` to strace's stop at the window of case `c`, the how-manieth call of its name in a
// clean run of `writer` after `wrapper`.
void findWindow(const RaceCase& c, const std::string& writer,
                const std::vector<std::string>& wrapper, std::string& stop) {
  const test_support::ScratchDirectory clean;
  ASSERT_NO_FATAL_FAILURE(prepareFolder(c, clean));
  const std::string trace = clean.outside("trace").string();
  ASSERT_EQ(test_support::runTraced(writer, clean, trace, {}, wrapper).status, 0);
  bool flushed = false;
  for (const test_support::TracedCall& call :
       test_support::callsOnFiles(test_support::readFile(trace), kFiles)) {
    flushed = flushed || (call.name == "fsync" && call.hidden);
    if (isWindow(c.window, call, flushed)) {
      stop = "inject=" + call.name + ":signal=STOP:when=" + std::to_string(call.occurrence);
      break;
    }
  }
  ASSERT_FALSE(stop.empty()) << "no such window in a clean run";
}

// Puts what case `c` plants under the name, as the attacker, while the run is held; a FIFO's
// reading end goes to `reader`.
void plant(const RaceCase& c, const test_support::ScratchDirectory& scratch, int& reader) {
  const fs::path entry = scratch.work() / kName;
  const fs::path aside = scratch.work() / "planting";
  switch (c.plant) {
    case Plant::kFile:
      // Writable by anyone in a sticky folder, so that only the protections refuse it.
      test_support::writeFile(aside, kPlanted);
      ASSERT_EQ(chmod(aside.c_str(), c.sticky ? 0666 : 0644), 0);
      break;
    case Plant::kLinkToTheirs:
      fs::create_symlink(scratch.outside("theirs") / "file.txt", aside);
      break;
    case Plant::kLinkToTheVictims:
      fs::create_symlink(scratch.outside("home") / "file.txt", aside);
      break;
    case Plant::kFifo:
      ASSERT_NO_FATAL_FAILURE(makeHeldFifo(aside, reader));
      break;
    case Plant::kRemoved:
      fs::remove(entry);
      return;
  }
  ASSERT_EQ(lchown(aside.c_str(), kAttacker.uid, kAttacker.gid), 0);
  fs::rename(aside, entry);
}

// Expects the outcome of case `c`: the run's status and message, and what it wrote, or left as
// planted, where the plant led; `received` is what a planted FIFO was sent.
void expectOutcome(const RaceCase& c, const test_support::ScratchDirectory& scratch,
                   const test_support::RunResult& run, const std::string& received) {
  const fs::path entry = scratch.work() / kName;
  const std::string& whole = kWritten;
  expectSucceededOrRefused(run, c.err);
  const std::string written = c.err == nullptr ? whole : std::string(kPlanted);
  switch (c.plant) {
    case Plant::kFile:
      EXPECT_EQ(test_support::readFile(entry), written);
      EXPECT_EQ(test_support::ownershipOf(entry).uid, kAttacker.uid);
      break;
    case Plant::kLinkToTheirs:
      EXPECT_EQ(test_support::readFile(scratch.outside("theirs") / "file.txt"), written);
      EXPECT_EQ(test_support::entriesIn(scratch.outside("theirs")), 1u);
      break;
    case Plant::kLinkToTheVictims:
      EXPECT_EQ(test_support::readFile(scratch.outside("home") / "file.txt"),
                c.err == nullptr ? whole : std::string(test_support::kEarlierResult));
      EXPECT_EQ(test_support::entriesIn(scratch.outside("home")), 1u);
      break;
    case Plant::kFifo:
      EXPECT_EQ(received, whole);
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(entry)));
      break;
    case Plant::kRemoved:
      EXPECT_EQ(test_support::readFile(entry), whole);
      break;
  }
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

}  // namespace

void expectKeepsWhatWasPlanted(const RaceCase& c) {
  const std::string& writer = test_support::runnableByAnyone(LINE_WRITER_PATH);
  std::optional<test_support::SharedFolderProtection> setting;
  if (c.protection != nullptr) {
    setting.emplace(c.protection);
    ASSERT_TRUE(setting->set()) << "the protections could not be set to " << c.protection;
  }
  const std::vector<std::string> wrapper = test_support::asUser(c.victim, {});
  std::string stop;
  ASSERT_NO_FATAL_FAILURE(findWindow(c, writer, wrapper, stop));

  const test_support::ScratchDirectory scratch;
  ASSERT_NO_FATAL_FAILURE(prepareFolder(c, scratch));
  int reader = -1;
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTracedStoppingAt(
      writer, scratch, trace, stop, [&] { ASSERT_NO_FATAL_FAILURE(plant(c, scratch, reader)); },
      wrapper);
  std::string received;
  if (reader >= 0) {
    received = sentTo(reader);
    close(reader);
  }
  ASSERT_NO_FATAL_FAILURE(expectOutcome(c, scratch, run, received));
}

}  // namespace shared_folder_testing
