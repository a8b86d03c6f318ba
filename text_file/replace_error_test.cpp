#include "text_file/replace_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "test_support/other_users.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

using text_file::ReplaceError;

// Each reason says in its own words what went wrong, as it stands after "cannot write <file>: ".
TEST(ReplaceError, EachReasonHasItsOwnMessage) {
  struct Case {
    const char* name;
    ReplaceError error;
    const char* message;
  };
  const Case cases[] = {
      {"kNameChanged", ReplaceError::kNameChanged, "File changed while it was replaced"},
      {"kKeptChanging", ReplaceError::kKeptChanging, "File kept changing while it was replaced"},
      {"kFolderTakesNoNewFile", ReplaceError::kFolderTakesNoNewFile,
       "Permission denied to create a new file in its folder"},
      {"kStickyFolder", ReplaceError::kStickyFolder,
       "Another user's file in a sticky folder cannot be replaced; write elsewhere, or ask its "
       "owner to remove it"},
      {"kAppendOnlyFolder", ReplaceError::kAppendOnlyFolder,
       "Operation not permitted in an append-only folder"},
      {"kGroupNotKept", ReplaceError::kGroupNotKept,
       "The file's group, which this user is not in, cannot be kept; write elsewhere, or ask its "
       "owner to remove it or to change its group"},
      {"kImmutableFolder", ReplaceError::kImmutableFolder,
       "Operation not permitted in an immutable folder"},
      {"kLockHeld", ReplaceError::kLockHeld, "File locked by another run for too long"},
      {"kStoppedBySignal", ReplaceError::kStoppedBySignal,
       "Stopped by a signal before the file was replaced"},
      {"kOtherThread", ReplaceError::kOtherThread,
       "Used in another thread than the one that made the replacement"},
      {"kEarlierFileLeft", ReplaceError::kEarlierFileLeft,
       "New file in place, but the earlier one is left beside it under a hidden name"},
      {"kLockLeft", ReplaceError::kLockLeft, "New file in place, but its lock is left beside it"},
      {"kEnded", ReplaceError::kEnded, "Replacement already committed or discarded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::error_code(c.error).message(), c.message);
  }
}

// A reason about a file beside the one written names that file, beside the name at the end of
// the links, as the run found it, so that the user can reach it from where the name was given:
// through the name's folder part, where the file's folder lies there, else by its whole path.
// A lock in a sticky folder that this user may not remove says who may. Any other reason is the
// error's own message. The suite's reasons carry a category of their own, "replace".
TEST(ReasonFor, NamesTheLockOrTheEarlierFileBesideTheFile) {
  EXPECT_STREQ(std::error_code(text_file::ReplaceError::kLockHeld).category().name(), "replace");
  const test_support::ScratchDirectory scratch;
  const std::string work = scratch.work().string();
  test_support::writeFile(scratch.work() / "target.txt", test_support::kEarlierResult);
  fs::create_symlink("target.txt", scratch.work() / "out.txt");
  fs::create_directory(scratch.work() / "elsewhere");
  test_support::writeFile(scratch.work() / "elsewhere" / "real.txt", test_support::kEarlierResult);
  fs::create_symlink("elsewhere/real.txt", scratch.work() / "linked.txt");
  fs::create_directory(scratch.outside("outside"));
  test_support::writeFile(scratch.outside("outside") / "far.txt", test_support::kEarlierResult);
  fs::create_symlink(scratch.outside("outside") / "far.txt", scratch.work() / "far.txt");
  const std::string path = work + "/out.txt";
  EXPECT_EQ(text_file::reasonFor(path.c_str(), {text_file::ReplaceError::kLockHeld}),
            work + "/.target.txt.lock is held by another run; if none is under way, remove it");
  EXPECT_EQ(text_file::reasonFor(path.c_str(),
                                 {text_file::ReplaceError::kEarlierFileLeft, ".target.txt.0a1b2c"}),
            "New file in place, but the earlier one is left beside it as " + work +
                "/.target.txt.0a1b2c; remove it");
  EXPECT_EQ(text_file::reasonFor(path.c_str(), {text_file::ReplaceError::kEarlierFileLeft}),
            "New file in place, but the earlier one is left beside it under a hidden name");
  EXPECT_EQ(text_file::reasonFor(path.c_str(), {text_file::ReplaceError::kLockLeft}),
            "New file in place, but its lock is left beside it as " + work +
                "/.target.txt.lock; remove it, or the next run waits for it and fails");
  const std::string linked = work + "/linked.txt";
  EXPECT_EQ(text_file::reasonFor(linked.c_str(), {text_file::ReplaceError::kLockHeld}),
            work +
                "/elsewhere/.real.txt.lock is held by another run; if none is under way, "
                "remove it");
  const std::string far = work + "/far.txt";
  EXPECT_EQ(text_file::reasonFor(far.c_str(), {text_file::ReplaceError::kLockHeld}),
            fs::canonical(scratch.outside("outside")).string() +
                "/.far.txt.lock is held by another run; if none is under way, remove it");
  EXPECT_EQ(text_file::reasonFor(path.c_str(), {std::make_error_code(std::errc::io_error)}),
            "Input/output error");
  EXPECT_EQ(text_file::reasonFor("missing/out.txt", {text_file::ReplaceError::kLockHeld}),
            "missing/.out.txt.lock is held by another run; if none is under way, remove it");
  // Another user's lock in a sticky folder of a third's: only root or the folder's owner may
  // remove it, which an ordinary user is told.
  fs::create_directory(scratch.work() / "sticky");
  test_support::writeFile(scratch.work() / "sticky" / ".shared.txt.lock", "theirs\n");
  fs::permissions(scratch.work() / "sticky", fs::perms(01777));
  if (chown((scratch.work() / "sticky" / ".shared.txt.lock").c_str(), 4101, 4101) == 0 &&
      chown((scratch.work() / "sticky").c_str(), 4102, 4102) == 0) {
    test_support::openToOtherUsers(scratch);
    const std::string shared = work + "/sticky/shared.txt";
    const std::string reason = work +
                               "/sticky/.shared.txt.lock is held by another run; if none "
                               "is under way, the folder's owner or root may remove it";
    const pid_t child = fork();
    if (child == 0) {
      // As a third user, who may not remove it.
      _exit(setresuid(4103, 4103, 4103) == 0 &&
                    text_file::reasonFor(shared.c_str(), {text_file::ReplaceError::kLockHeld}) ==
                        reason
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A name gone by the time of the report: nothing is made through the link that led to it.
  fs::create_symlink("made.txt", scratch.work() / "gone.txt");
  const std::string gone = (scratch.work() / "gone.txt").string();
  static_cast<void>(text_file::reasonFor(gone.c_str(), {text_file::ReplaceError::kLockHeld}));
  EXPECT_FALSE(fs::exists(scratch.work() / "made.txt"));
}

}  // namespace
