// What other users put under line_writer's file name in a sticky folder they share with its user,
// as /tmp is, before the run or while it runs: the run writes only where the shell's `>` may, for
// that user, as the kernel and its protections of shared folders decide, and leaves what it may
// not write as it was. These tests set the protections (fs.protected_*) for the whole machine:
// they carry the CTest label "machine", which the default test run leaves out, and hold the
// CTest resource lock "fs_protected". Other users are played with setpriv, which takes root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/other_users.h"
#include "test_support/program_run.h"
#include "text_file/line_writer_testing.h"
#include "text_file/shared_folder_testing.h"

namespace {

namespace fs = std::filesystem;

using line_writer_testing::kName;
using line_writer_testing::kWritten;
using shared_folder_testing::expectKeepsWhatWasPlanted;
using shared_folder_testing::expectSucceededOrRefused;
using shared_folder_testing::giveTo;
using shared_folder_testing::kDenied;
using shared_folder_testing::kVictim;
using shared_folder_testing::makeHeldFifo;
using shared_folder_testing::makeSticky;
using shared_folder_testing::Plant;
using shared_folder_testing::RaceCase;
using shared_folder_testing::sentTo;
using shared_folder_testing::Window;
using test_support::kGroup;
using test_support::kOtherGroup;
using test_support::kOtherUser;
using test_support::kUser;
using test_support::User;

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
void plantAsAttacker(const PlantedCase& c, const fs::path& entry, const fs::path& target,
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

// Expects the run of case `c` to have written the whole file where the plant leads when
// `kernelLets`, and else to have been refused with the kernel's reason, leaving all as it was;
// `received` is what a planted FIFO was sent.
void expectWhatKernelLets(const PlantedCase& c, const test_support::ScratchDirectory& scratch,
                          bool kernelLets, const test_support::RunResult& run,
                          const std::string& received) {
  const fs::path file = scratch.outside("home") / "file.txt";
  const fs::path entry = scratch.work() / kName;
  const std::string written =
      kernelLets ? std::string(kWritten) : std::string(test_support::kEarlierResult);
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
// victim may open the probe's entry, and runs `writer` as the victim to expect the same.
void expectWritesOnlyWhereShellMay(const PlantedCase& c, const std::string& writer) {
  const test_support::ScratchDirectory scratch;
  test_support::openToOtherUsers(scratch);
  const fs::path home = scratch.outside("home");
  fs::create_directory(home);
  ASSERT_NO_FATAL_FAILURE(giveTo(c.victim, home));
  std::vector<int> readers;
  const fs::path probe = scratch.outside("probe") / "entry";
  const fs::path entry = scratch.work() / kName;
  ASSERT_NO_FATAL_FAILURE(plantAsAttacker(c, probe, home / "probe.txt", readers));
  ASSERT_NO_FATAL_FAILURE(plantAsAttacker(c, entry, home / "file.txt", readers));
  const bool kernelLets = shellMayAppendTo(c.victim, scratch, probe);
  SCOPED_TRACE(kernelLets ? "the kernel lets the shell open it" : "the kernel refuses it");

  const test_support::RunResult run = test_support::runAs(c.victim, scratch, {writer});
  const std::string received = c.planted == Planted::kFifo ? sentTo(readers.back()) : "";
  for (const int reader : readers) {
    close(reader);
  }
  ASSERT_NO_FATAL_FAILURE(expectWhatKernelLets(c, scratch, kernelLets, run, received));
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
  const std::string& writer = test_support::runnableByAnyone(LINE_WRITER_PATH);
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
      ASSERT_NO_FATAL_FAILURE(expectWritesOnlyWhereShellMay(c, writer));
    }
  }
}

// What another user puts under the name while a run is under way, as in a folder of the two
// users' group (write_lines_shared_folders_test.cpp), here in a sticky folder that anyone may
// write, with the protections set for the run.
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
       "Another user's file in a sticky folder cannot be replaced; write elsewhere, or ask its "
       "owner to remove it"},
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
