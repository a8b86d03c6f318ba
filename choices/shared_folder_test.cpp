// What other users put under a program's file name in a folder they share with its user, before
// the run or while it runs: the run writes only where the shell's `>` may, for that user, as the
// kernel and its protections of shared folders decide, and leaves what it may not write as it
// was. The output code is the same for every program, so corvane alone is run, from a copy any
// user may run. The tests of ProtectedSharedFolders set the protections (fs.protected_*) for
// the whole machine: they carry the CTest label "machine", which the default test run leaves
// out, and hold the CTest resource lock "fs_protected". Other users are played with setpriv,
// which takes root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/built_in_files.h"
#include "test_support/io_faults.h"
#include "test_support/other_users.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

using test_support::kGroup;
using test_support::kOtherGroup;
using test_support::kOtherUser;
using test_support::kThirdUser;
using test_support::kUser;
using test_support::User;

const char* const kName = "corvane_out.txt";
const std::vector<test_support::SuiteFile> kFiles = {{kName, test_support::FileRole::kOutput}};
// The reason the kernel gives for an open it refuses.
const char* const kDenied = "Permission denied";

// Gives the file at `path` to `user` and their group, or to root when empty.
void giveTo(const std::optional<User>& user, const fs::path& path) {
  ASSERT_EQ(chown(path.c_str(), user ? user->uid : 0, user ? user->gid : 0), 0);
}

// Makes `folder` a sticky folder that anyone may write, owned by a third user, as /tmp is.
void makeSticky(const fs::path& folder) {
  ASSERT_EQ(chown(folder.c_str(), kThirdUser, kThirdUser), 0);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
}

// Makes a FIFO at `path` that anyone may write, held open for reading and writing in `reader`:
// then no open of it blocks, and what it is sent waits there to be read.
void makeHeldFifo(const fs::path& path, int& reader) {
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  reader = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
}

// What the FIFO held open in `reader` was sent and holds still, up to 4096 bytes; empty when
// it holds nothing.
std::string sentTo(int reader) {
  std::string received(4096, '\0');
  const ssize_t length = read(reader, received.data(), received.size());
  received.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return received;
}

// Expects `run` to have ended with status 0 where `err` is null, and else with status 1 and the
// one line that gives `err` as the reason the output could not be written.
void expectSucceededOrRefused(const test_support::RunResult& run, const char* err) {
  if (err == nullptr) {
    EXPECT_EQ(run.status, 0) << run.err;
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName + ": " + err + "\n");
  }
}

// What another user plants under the name in a sticky folder for the test below, and for whom.
enum class Planted { kLinkToAFile, kLinkToNothing, kFifo, kFile };
struct PlantedCase {
  const char* name;
  Planted planted;
  std::optional<User> victim;  // root when empty
};

// The attacker of the test below, in a group of their own.
const User kOutsider = {kOtherUser, kOtherGroup, {}};

// Makes the folder of `entry` sticky, as a third user's, and plants there at `entry`, as the
// attacker, what case `c` plants: a link to `target`, a file in the victim's home, which it first
// makes when the link leads to a file; a FIFO, whose reading end joins `readers`; or a file that
// anyone may write.
void plantAsTheAttacker(const PlantedCase& c, const fs::path& entry, const fs::path& target,
                        std::vector<int>& readers) {
  fs::create_directories(entry.parent_path());
  ASSERT_NO_FATAL_FAILURE(makeSticky(entry.parent_path()));
  switch (c.planted) {
    case Planted::kLinkToAFile:
      test_support::writeFile(target, test_support::kEarlierResult);
      ASSERT_NO_FATAL_FAILURE(giveTo(c.victim, target));
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      fs::create_symlink(target, entry);
      break;
    case Planted::kLinkToNothing:
      fs::create_symlink(target, entry);
      break;
    case Planted::kFifo:
      readers.push_back(-1);
      ASSERT_NO_FATAL_FAILURE(makeHeldFifo(entry, readers.back()));
      break;
    case Planted::kFile:
      test_support::writeFile(entry, test_support::kEarlierResult);
      ASSERT_EQ(chmod(entry.c_str(), 0666), 0);
      break;
  }
  ASSERT_EQ(lchown(entry.c_str(), kOutsider.uid, kOutsider.gid), 0);
}

// Whether the shell's `>>` may open `probe` as `user`, root when empty: what the kernel lets that
// user do with what was planted there.
bool shellMayAppendTo(const std::optional<User>& user,
                      const test_support::ScratchDirectory& scratch, const fs::path& probe) {
  return test_support::runAs(user, scratch, {"/bin/sh", "-c", "exec 3>>\"$0\"", probe.string()})
             .status == 0;
}

// Expects the run of case `c` to have written the choices file where the plant leads when
// `kernelLets`, and else to have been refused with the kernel's reason, leaving all as it was;
// `received` is what a planted FIFO was sent.
void expectWhatTheKernelLets(const PlantedCase& c, const test_support::ScratchDirectory& scratch,
                             bool kernelLets, const test_support::RunResult& run,
                             const std::string& received) {
  const fs::path file = scratch.outside("home") / "file.txt";
  const fs::path entry = scratch.work() / kName;
  const std::string written = kernelLets ? std::string(test_support::builtInChoicesFile())
                                         : std::string(test_support::kEarlierResult);
  expectSucceededOrRefused(run, kernelLets ? nullptr : kDenied);
  switch (c.planted) {
    case Planted::kLinkToAFile:
      EXPECT_EQ(test_support::readFile(file), written);
      break;
    case Planted::kLinkToNothing:
      EXPECT_EQ(fs::exists(file), kernelLets);
      if (fs::exists(file)) {
        EXPECT_EQ(test_support::readFile(file), written);
      }
      break;
    case Planted::kFifo:
      EXPECT_EQ(received, kernelLets ? written : "");
      break;
    case Planted::kFile:
      EXPECT_EQ(test_support::readFile(entry), written);
      test_support::expectOwnership(entry, {kOutsider.uid, kOutsider.gid, 0666});
      break;
  }
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// Plants case `c` alike in a probe folder and in the work directory, asks the shell whether the
// victim may open the probe's entry, and runs `corvane` as the victim to expect the same.
void expectWritesOnlyWhereTheShellMay(const PlantedCase& c, const std::string& corvane) {
  const test_support::ScratchDirectory scratch;
  test_support::openToOtherUsers(scratch);
  const fs::path home = scratch.outside("home");
  fs::create_directory(home);
  ASSERT_NO_FATAL_FAILURE(giveTo(c.victim, home));
  std::vector<int> readers;
  const fs::path probe = scratch.outside("probe") / "entry";
  const fs::path entry = scratch.work() / kName;
  ASSERT_NO_FATAL_FAILURE(plantAsTheAttacker(c, probe, home / "probe.txt", readers));
  ASSERT_NO_FATAL_FAILURE(plantAsTheAttacker(c, entry, home / "file.txt", readers));
  const bool kernelLets = shellMayAppendTo(c.victim, scratch, probe);
  SCOPED_TRACE(kernelLets ? "the kernel lets the shell open it" : "the kernel refuses it");

  const test_support::RunResult run = test_support::runAs(c.victim, scratch, {corvane});
  const std::string received = c.planted == Planted::kFifo ? sentTo(readers.back()) : "";
  for (const int reader : readers) {
    close(reader);
  }
  ASSERT_NO_FATAL_FAILURE(expectWhatTheKernelLets(c, scratch, kernelLets, run, received));
}

// Another user plants something under the program's file name in a sticky directory that anyone
// may write, as /tmp is, owned by a third: a link to a file of the victim's, a link to where a
// file of the victim's would go, a FIFO the attacker reads, a file the attacker may read. The
// kernel's protections decide whether the victim's open for writing may go there. The run must
// write exactly where the shell's `>>` may open the same kind of entry, planted alike in a
// probe directory of its own, and be refused as that open is otherwise, leaving all as it was.
// Each case runs with the protections off and on.
TEST(ProtectedSharedFolders, WritesThroughWhatAnotherUserPlantedOnlyWhereTheKernelLets) {
  SKIP_UNLESS_ROOT();
  if (const std::string why = test_support::SharedFolderProtection::whyCannotBeSet();
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string& corvane = test_support::runnableByAnyone(CORVANE_PATH);
  const PlantedCase cases[] = {
      {"a link to a user's file", Planted::kLinkToAFile, User{kUser, kGroup, {}}},
      {"a link to where a user's new file would go", Planted::kLinkToNothing,
       User{kUser, kGroup, {}}},
      {"a link to a file of root's", Planted::kLinkToAFile, std::nullopt},
      {"a FIFO that the attacker reads", Planted::kFifo, User{kUser, kGroup, {}}},
      {"a file that the attacker may read, written by root", Planted::kFile, std::nullopt},
  };
  for (const char* protection : {"0", "1"}) {
    const test_support::SharedFolderProtection setting(protection);
    for (const PlantedCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", protections " << protection);
      ASSERT_TRUE(setting.set()) << "the protections could not be set to " << protection;
      ASSERT_NO_FATAL_FAILURE(expectWritesOnlyWhereTheShellMay(c, corvane));
    }
  }
}

// Where the attacker acts, what they plant, and where, for whom, and with what outcome; for the
// tests below.
enum class Window { kAfterLookUp, kAfterOpen, kBeforeCommit, kBeforeExchange };
enum class Plant { kFile, kLinkToTheirs, kLinkToTheVictims, kFifo, kRemoved };
struct RaceCase {
  const char* name;
  Window window;
  Plant plant;
  bool sticky;                 // a 1777 folder of a third user, else a 2775 one of the group
  std::optional<User> victim;  // root when empty
  const char* protection;      // the protections' value for the run, or null: as they are
  const char* err;             // the reason the run is refused, or null when it writes
};

const User kVictim = {kUser, kGroup, {kGroup}};

// The attacker of the race tests, in the victim's group, and what they plant.
const User kAttacker = {kOtherUser, kGroup, {kGroup}};
const char* const kPlanted = "planted\n";

// Makes the folder of case `c`, and the victim's earlier file in it, as before every run; beside
// it, the attacker's folder "theirs" and the victim's "home", each with a file.txt.
void prepareTheFolder(const RaceCase& c, const test_support::ScratchDirectory& scratch) {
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
bool isTheWindow(Window window, const test_support::TracedCall& call, bool flushed) {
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
// clean run of `corvane` after `wrapper`.
void findTheWindow(const RaceCase& c, const std::string& corvane,
                   const std::vector<std::string>& wrapper, std::string& stop) {
  const test_support::ScratchDirectory clean;
  ASSERT_NO_FATAL_FAILURE(prepareTheFolder(c, clean));
  const std::string trace = clean.outside("trace").string();
  ASSERT_EQ(test_support::runTraced(corvane, clean, trace, {}, wrapper).status, 0);
  bool flushed = false;
  for (const test_support::TracedCall& call :
       test_support::callsOnFiles(test_support::readFile(trace), kFiles)) {
    flushed = flushed || (call.name == "fsync" && call.hidden);
    if (isTheWindow(c.window, call, flushed)) {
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
void expectTheOutcome(const RaceCase& c, const test_support::ScratchDirectory& scratch,
                      const test_support::RunResult& run, const std::string& received) {
  const fs::path entry = scratch.work() / kName;
  const std::string& whole = test_support::builtInChoicesFile();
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

// Runs the case `c` once cleanly under strace to find its window, then again, stopped there
// while the attacker plants, and checks the outcome.
void expectKeepsWhatWasPlanted(const RaceCase& c) {
  const std::string& corvane = test_support::runnableByAnyone(CORVANE_PATH);
  std::optional<test_support::SharedFolderProtection> setting;
  if (c.protection != nullptr) {
    setting.emplace(c.protection);
    ASSERT_TRUE(setting->set()) << "the protections could not be set to " << c.protection;
  }
  const std::vector<std::string> wrapper = test_support::asUser(c.victim, {});
  std::string stop;
  ASSERT_NO_FATAL_FAILURE(findTheWindow(c, corvane, wrapper, stop));

  const test_support::ScratchDirectory scratch;
  ASSERT_NO_FATAL_FAILURE(prepareTheFolder(c, scratch));
  int reader = -1;
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTracedStoppingAt(
      corvane, scratch, trace, stop, [&] { ASSERT_NO_FATAL_FAILURE(plant(c, scratch, reader)); },
      wrapper);
  std::string received;
  if (reader >= 0) {
    received = sentTo(reader);
    close(reader);
  }
  ASSERT_NO_FATAL_FAILURE(expectTheOutcome(c, scratch, run, received));
}

// Another user changes what the name leads to while the victim's run is under way, in each of
// its windows: right after it looked the name up, right after it opened what stood there, after
// the whole file is written, and between its last check of the name and the exchange. strace stops
// the run there, the test plants, and the run goes on. In a folder that the two users' group may
// write, as in a 2775 project folder, the attacker replaces the victim's file with one of their
// own, replaces it with a link to one of their own or with a FIFO, or removes it; in a sticky
// folder that anyone may write, as /tmp is, they put a file or a link under a name the victim is
// about to take. The run must end as `>` would had it been started after the plant: write only what
// the kernel lets this user write, refuse the rest with the kernel's reason and leave it byte for
// byte as planted, and leave no hidden file either way.
TEST(WhereItWrites, KeepsWhatAnotherUserPutUnderTheNameWhileItRuns) {
  SKIP_UNLESS_ROOT();
  const RaceCase cases[] = {
      {"their file, after the look-up", Window::kAfterLookUp, Plant::kFile, false, kVictim, nullptr,
       kDenied},
      {"their file, after the open", Window::kAfterOpen, Plant::kFile, false, kVictim, nullptr,
       kDenied},
      {"their file, before the commit", Window::kBeforeCommit, Plant::kFile, false, kVictim,
       nullptr, kDenied},
      {"a link to their file, after the look-up", Window::kAfterLookUp, Plant::kLinkToTheirs, false,
       kVictim, nullptr, kDenied},
      {"a link to their file, after the open", Window::kAfterOpen, Plant::kLinkToTheirs, false,
       kVictim, nullptr, kDenied},
      {"a link to their file, before the commit", Window::kBeforeCommit, Plant::kLinkToTheirs,
       false, kVictim, nullptr, kDenied},
      {"a FIFO, after the look-up", Window::kAfterLookUp, Plant::kFifo, false, kVictim, nullptr,
       nullptr},
      {"a FIFO, after the open", Window::kAfterOpen, Plant::kFifo, false, kVictim, nullptr,
       nullptr},
      {"a FIFO, before the commit", Window::kBeforeCommit, Plant::kFifo, false, kVictim, nullptr,
       nullptr},
      {"the name removed, after the look-up", Window::kAfterLookUp, Plant::kRemoved, false, kVictim,
       nullptr, nullptr},
      {"the name removed, after the open", Window::kAfterOpen, Plant::kRemoved, false, kVictim,
       nullptr, nullptr},
      {"the name removed, before the commit", Window::kBeforeCommit, Plant::kRemoved, false,
       kVictim, nullptr, nullptr},
      {"their file, between the last check and the exchange", Window::kBeforeExchange, Plant::kFile,
       false, kVictim, nullptr, kDenied},
      {"a FIFO, between the last check and the exchange", Window::kBeforeExchange, Plant::kFifo,
       false, kVictim, nullptr, nullptr},
      {"the name removed, between the last check and the exchange", Window::kBeforeExchange,
       Plant::kRemoved, false, kVictim, nullptr, nullptr},
      {"their file, after the open, for root", Window::kAfterOpen, Plant::kFile, false,
       std::nullopt, nullptr, nullptr},
      {"their file, before the commit, for root", Window::kBeforeCommit, Plant::kFile, false,
       std::nullopt, nullptr, nullptr},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(expectKeepsWhatWasPlanted(c));
  }
}

// The same in a sticky folder that anyone may write, with the protections set for the run.
TEST(ProtectedSharedFolders, KeepsWhatAnotherUserPutUnderTheNameInAStickyFolderWhileItRuns) {
  SKIP_UNLESS_ROOT();
  if (const std::string why = test_support::SharedFolderProtection::whyCannotBeSet();
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const RaceCase cases[] = {
      {"their file in a sticky folder, after the look-up, for root, protected",
       Window::kAfterLookUp, Plant::kFile, true, std::nullopt, "1", kDenied},
      {"their file in a sticky folder, before the commit, for root, protected",
       Window::kBeforeCommit, Plant::kFile, true, std::nullopt, "1", kDenied},
      {"their file in a sticky folder, before the commit, for root, unprotected",
       Window::kBeforeCommit, Plant::kFile, true, std::nullopt, "0", nullptr},
      {"their file in a sticky folder, before the commit, protected", Window::kBeforeCommit,
       Plant::kFile, true, kVictim, "1", kDenied},
      {"their file in a sticky folder, before the commit, unprotected", Window::kBeforeCommit,
       Plant::kFile, true, kVictim, "0",
       "Operation not permitted on another user's file in a sticky folder"},
      {"their link to the victim's file in a sticky folder, before the commit, protected",
       Window::kBeforeCommit, Plant::kLinkToTheVictims, true, kVictim, "1", kDenied},
      {"their link to the victim's file in a sticky folder, before the commit, unprotected",
       Window::kBeforeCommit, Plant::kLinkToTheVictims, true, kVictim, "0", nullptr},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(expectKeepsWhatWasPlanted(c));
  }
}

}  // namespace
