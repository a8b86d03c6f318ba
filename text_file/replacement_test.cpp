#include "text_file/replacement.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support/other_users.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"
#include "text_file/output_file.h"
#include "text_file/replace_error.h"

namespace {

namespace fs = std::filesystem;

const std::string kNew = "new\n";

// Starts a replacement of `path` with kNew written, ready to commit.
text_file::Replacement started(const fs::path& path) {
  support::ErrorOr<text_file::Replacement> replacement =
      text_file::Replacement::create(path.c_str());
  EXPECT_TRUE(replacement) << replacement.error().message();
  EXPECT_FALSE(replacement->write(kNew));
  return std::move(*replacement);
}

// Until the commit nothing is named: the new content is in a file of no name, which the kernel
// frees with the replacement.
TEST(Replacement, TakesTheNameOnlyWhenCommittedAndLeavesNothingOtherwise) {
  const test_support::ScratchDirectory scratch;
  const fs::path path = scratch.work() / "out.txt";
  {
    text_file::Replacement discarded = started(path);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 0u);
  }
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 0u);

  test_support::writeFile(path, test_support::kEarlierResult);
  {
    text_file::Replacement discarded = started(path);
    EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
  }
  EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);

  text_file::Replacement committed = started(path);
  EXPECT_FALSE(committed.commit());
  EXPECT_EQ(test_support::readFile(path), kNew);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// A replacement that was committed, whether that succeeded or not, or discarded refuses every
// further write, commit and discard, and touches nothing: neither the file under the name nor
// another hard link of the earlier file. The commit that fails does so for the lock of runs at
// once, which another run holds beside the file in a folder others may write.
TEST(Replacement, RefusesAnyUseAfterItsEnd) {
  enum class End { kCommitted, kDiscarded, kCommitFailed };
  enum class Use { kWrite, kCommit, kDiscard };
  struct Case {
    const char* name;
    End end;
    Use use;
  };
  const Case cases[] = {
      {"write after a commit", End::kCommitted, Use::kWrite},
      {"commit after a commit", End::kCommitted, Use::kCommit},
      {"discard after a commit", End::kCommitted, Use::kDiscard},
      {"write after a discard", End::kDiscarded, Use::kWrite},
      {"commit after a discard", End::kDiscarded, Use::kCommit},
      {"discard after a discard", End::kDiscarded, Use::kDiscard},
      {"write after a failed commit", End::kCommitFailed, Use::kWrite},
      {"commit after a failed commit", End::kCommitFailed, Use::kCommit},
      {"discard after a failed commit", End::kCommitFailed, Use::kDiscard},
  };
  const std::string earlier = "the earlier content\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path path = scratch.work() / "out.txt";
    test_support::writeFile(path, earlier);
    fs::create_hard_link(path, scratch.outside("link"));
    if (c.end == End::kCommitFailed) {
      fs::permissions(scratch.work(), fs::perms(0777));
      test_support::writeFile(scratch.work() / ".out.txt.lock", "another run's\n");
    }
    support::ErrorOr<text_file::Replacement> replacement =
        text_file::Replacement::create(path.c_str(), text_file::Replacement::Clock::now());
    ASSERT_TRUE(replacement) << replacement.error().message();
    ASSERT_EQ(replacement->write(kNew), std::error_code());
    switch (c.end) {
      case End::kCommitted:
        ASSERT_EQ(replacement->commit(), std::error_code());
        break;
      case End::kDiscarded:
        ASSERT_EQ(replacement->discard(), std::error_code());
        break;
      case End::kCommitFailed:
        ASSERT_EQ(replacement->commit(), text_file::ReplaceError::kLockHeld);
        break;
    }
    const std::string under = test_support::readFile(path);
    const std::size_t entries = test_support::entriesIn(scratch.work());
    const std::error_code refused = c.use == Use::kWrite    ? replacement->write("more\n")
                                    : c.use == Use::kCommit ? replacement->commit()
                                                            : replacement->discard();
    EXPECT_EQ(refused, text_file::ReplaceError::kEnded);
    EXPECT_EQ(refused.message(), "Replacement already committed or discarded");
    EXPECT_EQ(test_support::readFile(path), c.end == End::kCommitted ? kNew : earlier);
    EXPECT_EQ(test_support::readFile(path), under);
    EXPECT_EQ(test_support::readFile(scratch.outside("link")), earlier);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), entries);
    fs::permissions(scratch.work(), fs::perms(0755));
  }
}

// discard() drops the new file and reports how that went; the earlier file stays.
TEST(Replacement, DiscardRemovesTheHiddenFileAndSaysSo) {
  const test_support::ScratchDirectory scratch;
  const fs::path path = scratch.work() / "out.txt";
  test_support::writeFile(path, test_support::kEarlierResult);
  text_file::Replacement replacement = started(path);
  EXPECT_EQ(replacement.discard(), std::error_code());
  EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// A signal that would end the program, while replacements are written, ends it at once, as
// nothing of theirs has a name yet: what it leaves is the earlier file, and nothing of its own.
TEST(ReplacementDeathTest, EndsByASignalAtOnceWhileNothingIsNamed) {
  const test_support::ScratchDirectory scratch;
  const fs::path first = scratch.work() / "first.txt";
  const fs::path second = scratch.work() / "second.txt";
  test_support::writeFile(first, test_support::kEarlierResult);
  EXPECT_EXIT(
      {
        text_file::Replacement a = started(first);
        {
          text_file::Replacement b = started(second);
          std::raise(SIGTERM);
        }
        _exit(3);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(test_support::readFile(first), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// Whether `signal` is held in this thread now.
bool held(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// A replacement is its thread's, as the mask that holds its signals once it names a file is: a
// write, a commit or a discard from another thread is refused and touches neither the files nor
// any thread's mask. The replacement goes on in its own thread, whose commit then puts the new
// file in place and leaves no signal held.
TEST(Replacement, RefusesUseFromAnotherThreadAndGoesOnInItsOwn) {
  struct Case {
    const char* name;
    std::error_code (*use)(text_file::Replacement& replacement);
  };
  const Case cases[] = {
      {"a write", [](text_file::Replacement& r) { return r.write("more\n"); }},
      {"a commit", [](text_file::Replacement& r) { return r.commit(); }},
      {"a discard", [](text_file::Replacement& r) { return r.discard(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path path = scratch.work() / "out.txt";
    test_support::writeFile(path, test_support::kEarlierResult);
    text_file::Replacement replacement = started(path);
    std::error_code error;
    bool heldThere = true;
    std::thread([&] {
      // Its own mask, as a thread started before the replacement has.
      sigset_t none;
      sigemptyset(&none);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      error = c.use(replacement);
      heldThere = held(SIGTERM);
    }).join();
    EXPECT_EQ(error, text_file::ReplaceError::kOtherThread);
    EXPECT_FALSE(heldThere);
    EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    EXPECT_EQ(replacement.commit(), std::error_code());
    EXPECT_FALSE(held(SIGTERM));
    EXPECT_EQ(test_support::readFile(path), kNew);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// A replacement that ends in another thread than its own, where its signals could not be let
// go, stops the program with a message.
TEST(ReplacementDeathTest, StopsTheProgramWhenItEndsInAnotherThread) {
  const test_support::ScratchDirectory scratch;
  const fs::path path = scratch.work() / "out.txt";
  EXPECT_DEATH(
      {
        text_file::Replacement replacement = started(path);
        std::thread([&replacement] {
          const text_file::Replacement moved(std::move(replacement));
        }).join();
      },
      "replacement ended in another thread than the one that made it");
}

volatile std::sig_atomic_t handledSignals = 0;
volatile std::sig_atomic_t committedBeforeTheHandler = 0;
fs::path handledPath;  // what the handler looks at

// A program's own handler, that returns: it notes when it ran.
void noteSignal(int) {
  const int saved = errno;
  handledSignals = handledSignals + 1;
  committedBeforeTheHandler = access(handledPath.c_str(), F_OK) == 0 ? 1 : 0;
  errno = saved;
}

// A signal that the program handles, and from which it goes on, does not stop a replacement:
// while nothing is named it reaches the handler at once, and the commit still puts the new file
// in place; the replacement changes no errno the program sees.
TEST(Replacement, CommitsThroughASignalTheProgramHandles) {
  const test_support::ScratchDirectory scratch;
  handledPath = scratch.work() / "out.txt";
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = noteSignal;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  {
    text_file::Replacement replacement = started(handledPath);
    errno = EDOM;
    std::raise(SIGUSR1);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(handledSignals, 1);
    EXPECT_EQ(replacement.commit(), std::error_code());
  }
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(handledSignals, 1);
  EXPECT_EQ(committedBeforeTheHandler, 0);
  EXPECT_EQ(test_support::readFile(handledPath), kNew);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// What the name leads to changes after the replacement started: the commit looks again, as `>`
// would look had it been started then, and writes or refuses as that says.
TEST(Replacement, LooksAgainWhenTheNameChangedBeforeTheCommit) {
  struct Case {
    const char* name;
    bool earlier;                          // a file stands under the name at the start
    void (*change)(const fs::path& path);  // done between the start and the commit
    std::error_code error;                 // what the commit gives
  };
  const Case cases[] = {
      {"a file made under a new name",
       false,
       [](const fs::path& path) { test_support::writeFile(path, "theirs\n"); },
       {}},
      {"the earlier file replaced by another",
       true,
       [](const fs::path& path) {
         test_support::writeFile(path.string() + ".other", "theirs\n");
         fs::permissions(path.string() + ".other", fs::perms(0640));
         fs::rename(path.string() + ".other", path);
       },
       {}},
      {"the earlier file removed", true, [](const fs::path& path) { fs::remove(path); }, {}},
      {"a folder put in its place", true,
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       std::make_error_code(std::errc::is_a_directory)},
      {"a link to another folder put in its place", true,
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink("../elsewhere/out.txt", path);
       },
       text_file::ReplaceError::kNameChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    fs::create_directory(scratch.outside("elsewhere"));
    test_support::writeFile(scratch.outside("elsewhere") / "out.txt", "elsewhere\n");
    const fs::path path = scratch.work() / "out.txt";
    if (c.earlier) {
      test_support::writeFile(path, test_support::kEarlierResult);
    }
    text_file::Replacement replacement = started(path);
    c.change(path);
    // The bits of what then stands there, or of the earlier file when nothing does.
    const fs::perms bits = fs::exists(path) ? fs::status(path).permissions() : fs::perms(0644);
    EXPECT_EQ(replacement.commit(), c.error);
    if (!c.error) {
      EXPECT_EQ(test_support::readFile(path), kNew);
      EXPECT_EQ(fs::status(path).permissions(), bits);
    }
    EXPECT_EQ(test_support::readFile(scratch.outside("elsewhere") / "out.txt"), "elsewhere\n");
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    EXPECT_EQ(test_support::entriesIn(scratch.outside("elsewhere")), 1u);
  }
}

// A name taken by another file every time the commit takes it, where the new name is taken only
// while free: strace fails the link that names the new file with EEXIST. The
// commit looks again while the write's kLooksPerWrite looks last, the first made when it
// started, and then gives up, having replaced nothing and leaving nothing of its own.
TEST(Replacement, LooksAgainABoundedNumberOfTimes) {
  struct Case {
    const char* name;
    int refusals;           // how many of the renames fail
    std::error_code error;  // what the commit gives
  };
  const Case cases[] = {
      {"taken on the last look", text_file::kLooksPerWrite - 1, {}},
      {"taken on every look", text_file::kLooksPerWrite, text_file::ReplaceError::kNameChanged},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    text_file::Replacement replacement = started(fs::path(folder) / "out.txt");
    EXPECT_EQ(replacement.commit(), c.error);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        fs::permissions(scratch.work(), fs::perms(0777));
        const std::string injection =
            "inject=linkat:error=EEXIST:when=1.." + std::to_string(c.refusals);
        EXPECT_TRUE(test_support::passesUnderStrace(
            scratch.work(), {"-P", scratch.work().string(), "-e", injection}));
        EXPECT_EQ(test_support::entriesIn(scratch.work()), c.error ? 0U : 1U);
        if (!c.error) {
          EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), kNew);
        }
      });
}

// A replacement looks at the name only as often as it was given: with its one look spent when
// it started, a commit that finds the name changed gives up at once. Without a look, none starts.
TEST(Replacement, LooksOnlyAsOftenAsItWasGiven) {
  const test_support::ScratchDirectory scratch;
  const fs::path path = scratch.work() / "out.txt";
  test_support::writeFile(path, test_support::kEarlierResult);
  for (const int looks : {0, -1}) {
    EXPECT_EQ(text_file::Replacement::create(path.c_str(), text_file::Replacement::Clock::now(),
                                             text_file::OpenWaits::kAsTheShell, looks)
                  .error(),
              std::errc::invalid_argument);
  }
  support::ErrorOr<text_file::Replacement> replacement = text_file::Replacement::create(
      path.c_str(), text_file::Replacement::Clock::now(), text_file::OpenWaits::kAsTheShell, 1);
  ASSERT_TRUE(replacement) << replacement.error().message();
  EXPECT_EQ(replacement->looksLeft(), 0);
  ASSERT_EQ(replacement->write(kNew), std::error_code());
  test_support::writeFile(scratch.outside("other"), "another run's\n");
  fs::rename(scratch.outside("other"), path);
  EXPECT_EQ(replacement->commit(), text_file::ReplaceError::kNameChanged);
  EXPECT_EQ(test_support::readFile(path), "another run's\n");
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// A name that leads somewhere else every time it is written is given up, with a reason of its
// own, once the write's looks are spent: each attempt, made whole again, looks at the name when
// it starts and once more at its commit.
TEST(WriteLines, GivesUpOnANameThatKeepsChanging) {
  const test_support::ScratchDirectory scratch;
  for (const char* folder : {"a", "b"}) {
    fs::create_directory(scratch.outside(folder));
    test_support::writeFile(scratch.outside(folder) / "out.txt", test_support::kEarlierResult);
  }
  const fs::path path = scratch.work() / "out.txt";
  fs::create_symlink("../a/out.txt", path);
  // Each time a line is made, the link is pointed at the other folder and the file it led to
  // is replaced by another.
  int attempts = 0;
  const text_file::WriteFailure failure =
      text_file::writeLines(path.c_str(), 1, [&](std::size_t, std::string& line) {
        ++attempts;
        const fs::path target = fs::canonical(path);
        test_support::writeFile(target.string() + ".other", test_support::kEarlierResult);
        fs::rename(target.string() + ".other", target);
        fs::remove(path);
        fs::create_symlink(attempts % 2 == 0 ? "../a/out.txt" : "../b/out.txt", path);
        line = kNew;
      });
  EXPECT_EQ(failure.error, text_file::ReplaceError::kKeptChanging);
  EXPECT_EQ(failure.error.message(), "File kept changing while it was replaced");
  EXPECT_EQ(attempts, text_file::kLooksPerWrite / 2);
  for (const char* folder : {"a", "b"}) {
    EXPECT_EQ(test_support::readFile(scratch.outside(folder) / "out.txt"),
              test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.outside(folder)), 1u);
  }
}

// One patience for the whole write: where another holds the lock for a second in every attempt,
// and the name leads somewhere else each time, the attempts share one deadline, so that the
// write gives up on the lock after about kLockPatience, not after every attempt's own.
TEST(WriteLines, WaitsForTheLockUntilOneDeadlineForEveryAttempt) {
  const test_support::ScratchDirectory scratch;
  for (const char* folder : {"a", "b"}) {
    fs::create_directory(scratch.outside(folder));
    test_support::writeFile(scratch.outside(folder) / "out.txt", test_support::kEarlierResult);
    fs::permissions(scratch.outside(folder), fs::perms(0777));  // others may write: the lock
  }
  const fs::path path = scratch.work() / "out.txt";
  fs::create_symlink("../a/out.txt", path);
  int attempts = 0;
  std::vector<std::thread> holders;
  const text_file::WriteFailure failure =
      text_file::writeLines(path.c_str(), 1, [&](std::size_t, std::string& line) {
        ++attempts;
        const fs::path target = fs::canonical(path);
        const fs::path lock = target.parent_path() / ".out.txt.lock";
        test_support::writeFile(lock, "another run's\n");
        holders.emplace_back([lock] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          fs::remove(lock);
        });
        // As in GivesUpOnANameThatKeepsChanging: the name leads elsewhere at the commit.
        test_support::writeFile(target.string() + ".other", test_support::kEarlierResult);
        fs::rename(target.string() + ".other", target);
        fs::remove(path);
        fs::create_symlink(attempts % 2 == 0 ? "../a/out.txt" : "../b/out.txt", path);
        line = kNew;
      });
  for (std::thread& holder : holders) {
    holder.join();
  }
  EXPECT_EQ(failure.error, text_file::ReplaceError::kLockHeld);
  EXPECT_LT(attempts, text_file::kLooksPerWrite / 2);
  for (const char* folder : {"a", "b"}) {
    EXPECT_EQ(test_support::readFile(scratch.outside(folder) / "out.txt"),
              test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.outside(folder)), 1u);
    fs::permissions(scratch.outside(folder), fs::perms(0755));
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

// The flushes at the end of a commit, failed by strace: of a file written in place, where
// EINVAL only says that a kernel setting has nothing to flush, and of the folder, where EINVAL
// says that the file system keeps no folders on disk. Any other failure is the commit's. The
// file written in place is one that no folder entry holds: an open file removed, reached
// through /proc/self/fd.
TEST(Replacement, ReportsAFailedFlushButNotANothingToFlush) {
  struct Case {
    const char* name;
    bool inPlace;
    const char* injection;
    std::errc error;  // what the commit gives, where it fails
  };
  const Case cases[] = {
      {"in place, EIO", true, "inject=fsync:error=EIO", std::errc::io_error},
      {"in place, EINVAL", true, "inject=fsync:error=EINVAL", std::errc{}},
      {"the folder, EIO", false, "inject=fsync:error=EIO", std::errc::io_error},
      {"the folder, EINVAL", false, "inject=fsync:error=EINVAL", std::errc{}},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const fs::path work(folder);
    const Case& c = cases[test_support::tracedCase()];
    fs::path path = work / "out.txt";
    const int removed = open((work.parent_path() / "removed").c_str(), O_RDWR);
    if (c.inPlace) {
      ASSERT_GE(removed, 0);
      ASSERT_EQ(unlink((work.parent_path() / "removed").c_str()), 0);
      path = "/proc/self/fd/" + std::to_string(removed);
    }
    text_file::Replacement replacement = started(path);
    EXPECT_EQ(replacement.commit(),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.outside("removed"), test_support::kEarlierResult);
        std::vector<std::string> options = {"-e", c.injection};
        if (!c.inPlace) {
          // Only the folder's own flush: `-P` selects the calls on it.
          options.insert(options.end(), {"-P", scratch.work().string()});
        }
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), options));
      });
}

// A folder that this user may write and enter but not list cannot be opened to be flushed: the
// new name is put on disk by a flush of the folder's whole file system, through the new file,
// and a failure of that flush is the commit's, though the name is taken by then. The run under
// strace plays the folder's owner.
TEST(Replacement, FlushesAFolderItMayNotListThroughItsFileSystem) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::errc error;  // what the commit gives, where it fails
  };
  const Case cases[] = {
      {"flushed", {}, std::errc{}},
      {"a failed flush", {"-e", "inject=syncfs:error=EIO"}, std::errc::io_error},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    ASSERT_EQ(setresgid(test_support::kGroup, test_support::kGroup, test_support::kGroup), 0);
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setresuid(test_support::kUser, test_support::kUser, test_support::kUser), 0);
    text_file::Replacement replacement = started(fs::path(folder) / "out.txt");
    EXPECT_EQ(replacement.commit(),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    return;
  }
  // Here only, not in the run under strace: the check leaves a folder of root's to be removed
  // as the test ends, which that run, once it plays another user, could not remove.
  SKIP_UNLESS_ROOT();
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::openToOtherUsers(scratch);
        ASSERT_EQ(chown(scratch.work().c_str(), test_support::kUser, test_support::kGroup), 0);
        fs::permissions(scratch.work(), fs::perms(0300));
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), c.options));
        fs::permissions(scratch.work(), fs::perms(0700));
        // The name is taken before the flush: a failed flush leaves the new file under it.
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), kNew);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 1U);
      });
}

}  // namespace
