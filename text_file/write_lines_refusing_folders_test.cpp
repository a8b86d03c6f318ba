// Folders and file systems that refuse part of a replacement: a folder marked append-only or
// immutable, where a run is refused before it makes anything, and a FUSE file system (bindfs)
// that refuses renameat2's flags and may give each name of a file a file of its own in the
// kernel. Each test is skipped where chattr, bindfs or /dev/fuse cannot serve it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/other_users.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"
#include "text_file/line_writer_testing.h"

namespace {

namespace fs = std::filesystem;

using line_writer_testing::kLockName;
using line_writer_testing::kName;
using line_writer_testing::kWritten;
using line_writer_testing::refusal;
using test_support::kGroup;
using test_support::kUser;
using test_support::User;

// A mark that chattr sets on a folder, by its name and chattr's letter, and the reason a
// run is refused in a folder so marked.
struct FolderMarkKind {
  const char* name;
  char letter;
  const char* reason;
};

// Append-only keeps every entry made in the folder, so a hidden file could neither take the name
// nor go again; immutable takes no entry at all.
const FolderMarkKind kFolderMarks[] = {
    {"append-only", 'a', "Operation not permitted in an append-only folder"},
    {"immutable", 'i', "Operation not permitted in an immutable folder"},
};

// A folder's mark, set with chattr for as long as this lives and taken off again however the
// test ends, so that the scratch folder can be removed.
class FolderMark {
 public:
  FolderMark(fs::path folder, char letter) : folder_(std::move(folder)), letter_(letter) {
    set_ = std::system(command('+').c_str()) == 0;
  }
  ~FolderMark() {
    if (set_ && std::system(command('-').c_str()) != 0) {
      ADD_FAILURE() << "cannot take the mark off " << folder_ << " again (chattr -" << letter_
                    << ")";
    }
  }
  FolderMark(const FolderMark&) = delete;
  FolderMark& operator=(const FolderMark&) = delete;

  // Whether chattr set the mark.
  [[nodiscard]] bool set() const { return set_; }

 private:
  [[nodiscard]] std::string command(char sign) const {
    return std::string("chattr ") + sign + letter_ + " '" + folder_.string() + "' 2>/dev/null";
  }

  fs::path folder_;
  char letter_;
  bool set_ = false;
};

// Why chattr cannot set every mark of kFolderMarks on a folder here, or empty where it can.
std::string whyFoldersCannotBeMarked() {
  for (const FolderMarkKind& mark : kFolderMarks) {
    const test_support::ScratchDirectory probe;
    const FolderMark marked(probe.work(), mark.letter);
    if (!marked.set()) {
      return std::string("this file system or user cannot mark a folder ") + mark.name +
             " (chattr +" + mark.letter + ")";
    }
  }
  return "";
}

// Runs line_writer as `user` (root when empty) in a fresh folder marked `mark`, with an earlier
// file of the user's there when `earlier`, the folder one the user may write and enter but not list
// when `unlisted`; expects the run refused with the mark's reason and everything left as it was.
void expectRefusedInAMarkedFolder(const FolderMarkKind& mark, bool earlier, bool unlisted,
                                  const std::optional<User>& user) {
  const test_support::ScratchDirectory scratch;
  if (user) {
    test_support::openToOtherUsers(scratch);
    ASSERT_EQ(chown(scratch.work().c_str(), user->uid, user->gid), 0);
  }
  if (earlier) {
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    ASSERT_EQ(chown((scratch.work() / kName).c_str(), user ? user->uid : 0, user ? user->gid : 0),
              0);
  }
  ASSERT_EQ(chmod(scratch.work().c_str(), unlisted ? 0333 : 0755), 0);
  const FolderMark marked(scratch.work(), mark.letter);
  ASSERT_TRUE(marked.set()) << "chattr +" << mark.letter << " failed";
  // Root runs the program where it was built; another user, a copy they may run.
  const test_support::RunResult run = test_support::runAs(
      user, scratch, {user ? test_support::runnableByAnyone(LINE_WRITER_PATH) : LINE_WRITER_PATH});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, refusal(mark.reason));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), earlier ? 1u : 0u);
  if (earlier) {
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
  }
}

// A folder marked append-only or immutable could take no replacement: the run is refused before
// it makes anything, for a new name and over an earlier file.
TEST(WriteLinesRefusingFolders, RefusesAMarkedFolderBeforeMakingAnything) {
  if (const std::string why = whyFoldersCannotBeMarked(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    bool earlier;
  };
  const Case cases[] = {
      {"a new name", false},
      {"over an earlier file", true},
  };
  for (const FolderMarkKind& mark : kFolderMarks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mark.name) + ", " + c.name);
      ASSERT_NO_FATAL_FAILURE(expectRefusedInAMarkedFolder(mark, c.earlier, false, {}));
    }
  }
}

// The same refusal as another user, over their file in a folder they may write and enter but
// not list, where the mark is read through a descriptor opened only as a place.
TEST(WriteLinesRefusingFolders, RefusesAMarkedFolderTheUserMayNotListBeforeMakingAnything) {
  SKIP_UNLESS_ROOT();
  if (const std::string why = whyFoldersCannotBeMarked(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const FolderMarkKind& mark : kFolderMarks) {
    SCOPED_TRACE(mark.name);
    ASSERT_NO_FATAL_FAILURE(
        expectRefusedInAMarkedFolder(mark, true, true, User{kUser, kGroup, {}}));
  }
}

// Why bindfs cannot mount a folder here, before trying, or "" where it may.
std::string whyNoBindfs() {
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    return why;
  }
  if (std::system("command -v bindfs >/dev/null") != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    return "needs bindfs (Debian's bindfs) and /dev/fuse";
  }
  return "";
}

// Runs `command` in the work folder with `source` mounted over it by bindfs, a FUSE file
// system, in a mount namespace of its own; gives status 77 where bindfs cannot mount.
test_support::RunResult onBindfs(const test_support::ScratchDirectory& scratch,
                                 const fs::path& source, const std::vector<std::string>& command) {
  std::vector<std::string> mounted = {SUITE_UNSHARE,
                                      "--mount",
                                      "/bin/sh",
                                      "-c",
                                      R"(bindfs "$1" . || exit 77
                                         work=$PWD && shift && (cd "$work" && "$@")
                                         status=$?
                                         cd / && umount "$work" && exit $status)",
                                      "sh",
                                      source.string()};
  mounted.insert(mounted.end(), command.begin(), command.end());
  return test_support::runCommand(mounted, scratch);
}

// On a file system that refuses renameat2's flags, as FUSE file systems such as bindfs do, a
// new name in a folder others may write is taken with a second link, which, like the flag, fails
// rather than replace what another program put there meanwhile, and a file is checked and then
// renamed over, under the lock of runs at once.
TEST(WriteLinesRefusingFolders, TakesTheNameWhereTheFileSystemRefusesTheFlags) {
  if (const std::string why = whyNoBindfs(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    bool earlier;
    std::vector<std::string> calls;  // the calls that took the name, with their results
  };
  const Case cases[] = {
      {"a new name", false, {"renameat2 -1 EINVAL", "linkat 0"}},
      {"over an earlier file", true, {"renameat2 -1 EINVAL", "renameat 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path source = scratch.outside("source");  // what the mount shows in the work folder
    fs::create_directory(source);
    fs::permissions(source, fs::perms(0777));
    if (c.earlier) {
      test_support::writeFile(source / kName, test_support::kEarlierResult);
    }
    const std::string trace = scratch.outside("trace").string();
    const test_support::RunResult run =
        onBindfs(scratch, source,
                 {SUITE_STRACE, "-o", trace, "-e", "trace=renameat2,linkat,renameat", "-E",
                  "ASAN_OPTIONS=detect_leaks=0", LINE_WRITER_PATH});
    if (run.status == 77) {
      GTEST_SKIP() << "bindfs cannot mount here: " << run.err;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(source / kName), kWritten);
    EXPECT_EQ(test_support::entriesIn(source), 1u);
    std::vector<std::string> calls;
    for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
      const std::size_t result = line.rfind(") = ");
      // The lock's own name, in the folder that others may write, is not one of them.
      if (result != std::string::npos && line.find(".lock") == std::string::npos) {
        const std::string value = line.substr(result + 4);
        calls.push_back(line.substr(0, line.find('(')) + " " + value.substr(0, value.find(" (")));
      }
    }
    EXPECT_EQ(calls, c.calls);
  }
}

// On a FUSE file system such as bindfs the mode bits are not the kernel's to enforce: bindfs
// may let another user write a folder that reads 0755. A folder there is taken as one that
// others may write, so that the run takes the lock beside the file, which it waits for while it
// is held, and gives up on, naming it, never removing it.
TEST(WriteLinesRefusingFolders, TakesTheLockInAFolderOnFuseWhateverItsMode) {
  if (const std::string why = whyNoBindfs(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const test_support::ScratchDirectory scratch;
  const fs::path source = scratch.outside("source");
  fs::create_directory(source);
  fs::permissions(source, fs::perms(0755));
  test_support::writeFile(source / kName, test_support::kEarlierResult);
  const fs::path lock = source / kLockName;
  test_support::writeFile(lock, "");
  const test_support::RunResult run = onBindfs(scratch, source, {LINE_WRITER_PATH});
  if (run.status == 77) {
    GTEST_SKIP() << "bindfs cannot mount here: " << run.err;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            refusal(kLockName + " is held by another run; if none is under way, remove it"));
  EXPECT_EQ(test_support::readFile(source / kName), test_support::kEarlierResult);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(test_support::entriesIn(source), 2u);
}

}  // namespace
