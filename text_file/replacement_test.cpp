#include "text_file/replacement.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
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

#include "support/system_call.h"
#include "test_support/other_users.h"
#include "test_support/probes.h"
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

// Where the file system makes no unnamed file, the new content has its hidden name from the
// start: discard() removes it, or says why it could not, with the hidden file then still there.
// strace fails the open of the unnamed file, the second open made from the folder, after that of
// the earlier file, and every removal made from it.
TEST(Replacement, DiscardSaysWhyTheHiddenFileCouldNotBeRemoved) {
  struct Case {
    const char* name;
    std::vector<std::string> injections;
    std::errc error;  // what the discard gives, where it fails
  };
  const Case cases[] = {
      {"removed", {"-e", "inject=openat:error=EOPNOTSUPP:when=2"}, std::errc{}},
      {"a failed removal",
       {"-e", "inject=openat:error=EOPNOTSUPP:when=2", "-e", "inject=unlinkat:error=EIO"},
       std::errc::io_error},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    text_file::Replacement replacement = started(fs::path(folder) / "out.txt");
    ASSERT_EQ(test_support::entriesIn(folder), 2u) << "the new file has no hidden name";
    EXPECT_EQ(replacement.discard(),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    EXPECT_EQ(test_support::entriesIn(folder), c.error == std::errc{} ? 1u : 2u);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        std::vector<std::string> options = {"-P", scratch.work().string()};
        options.insert(options.end(), c.injections.begin(), c.injections.end());
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), options));
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), test_support::kEarlierResult);
      });
}

// A file written in place, a FIFO here, is closed by discard(), which says so where the close
// fails: the reader then finds the end of the file once the discard is done. strace fails the
// first close of the FIFO.
TEST(Replacement, DiscardClosesAFileWrittenInPlaceAndSaysWhereThatFails) {
  struct Case {
    const char* name;
    std::vector<std::string> injections;
    std::errc error;  // what the discard gives, where it fails
  };
  const Case cases[] = {
      {"closed", {}, std::errc{}},
      {"a failed close", {"-e", "inject=close:error=EIO:when=1"}, std::errc::io_error},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const fs::path fifo = fs::path(folder) / "fifo";
    const support::Descriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    text_file::Replacement replacement = started(fifo);
    char bytes[16];
    ASSERT_EQ(read(reader.get(), bytes, sizeof bytes), static_cast<ssize_t>(kNew.size()));
    EXPECT_EQ(replacement.discard(),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    if (c.error == std::errc{}) {
      EXPECT_EQ(read(reader.get(), bytes, sizeof bytes), 0) << "the FIFO is still open";
    }
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        const fs::path fifo = scratch.work() / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> options = {"-P", fifo.string()};
        options.insert(options.end(), c.injections.begin(), c.injections.end());
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), options));
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
      });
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
// would look had it been started then, and writes or refuses as that says. A name that now leads
// to another name of the same folder is written there.
TEST(Replacement, LooksAgainWhenTheNameChangedBeforeTheCommit) {
  struct Case {
    const char* name;
    bool earlier;                          // a file stands under the name at the start
    void (*change)(const fs::path& path);  // done between the start and the commit
    std::error_code error;                 // what the commit gives
    std::size_t entries;                   // in the folder of the name, after
  };
  const Case cases[] = {
      {"a file made under a new name",
       false,
       [](const fs::path& path) { test_support::writeFile(path, "theirs\n"); },
       {},
       1},
      {"the earlier file replaced by another",
       true,
       [](const fs::path& path) {
         test_support::writeFile(path.string() + ".other", "theirs\n");
         fs::permissions(path.string() + ".other", fs::perms(0640));
         fs::rename(path.string() + ".other", path);
       },
       {},
       1},
      {"the earlier file removed", true, [](const fs::path& path) { fs::remove(path); }, {}, 1},
      {"a link to another file of the same folder put in its place",
       true,
       [](const fs::path& path) {
         test_support::writeFile(path.parent_path() / "other.txt", "theirs\n");
         fs::remove(path);
         fs::create_symlink("other.txt", path);
       },
       {},
       2},
      {"a folder put in its place", true,
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       std::make_error_code(std::errc::is_a_directory), 1},
      {"a link to another folder put in its place", true,
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_symlink("../elsewhere/out.txt", path);
       },
       text_file::ReplaceError::kNameChanged, 1},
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
    EXPECT_EQ(test_support::entriesIn(scratch.work()), c.entries);
    EXPECT_EQ(test_support::entriesIn(scratch.outside("elsewhere")), 1u);
  }
}

// On a second look at a name that another file now holds, the hidden file takes that file's
// access and is flushed again before it takes the name, unless it had that access already:
// strace fails the second flush, which is then that of the access, and nothing is replaced, or,
// where none was needed, that of the folder once the new file is in place.
TEST(Replacement, FlushesTheAccessItTakesOnASecondLook) {
  struct Case {
    const char* name;
    bool otherAccess;   // the other file's bits are not the earlier file's
    std::string under;  // what the name holds after
  };
  const Case cases[] = {
      {"another access", true, "theirs\n"},
      {"the same access", false, kNew},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const fs::path path = fs::path(folder) / "out.txt";
    text_file::Replacement replacement = started(path);
    const fs::perms bits = fs::status(path).permissions();
    test_support::writeFile(path.string() + ".other", "theirs\n");
    fs::permissions(path.string() + ".other", c.otherAccess ? fs::perms(0640) : bits);
    fs::rename(path.string() + ".other", path);
    EXPECT_EQ(replacement.commit(), std::errc::io_error);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        fs::permissions(scratch.work() / "out.txt", fs::perms(0644));
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(),
                                                    {"-e", "inject=fsync:error=EIO:when=2"}));
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), c.under);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
      });
}

// The name in/out.txt in `work` leads through the folder link `in` to the file out.txt of
// `first`. Between the start and the commit that file goes, and `in` is pointed at `second`,
// where no out.txt stands: the commit finds that the name now leads into another folder, a name
// that changed, and takes no name in either.
void expectNoNameTakenOnceTheNameLeadsElsewhere(const fs::path& work, const fs::path& first,
                                                const fs::path& second) {
  const fs::path link = work / "in";
  test_support::writeFile(first / "out.txt", test_support::kEarlierResult);
  fs::create_directory_symlink(first, link);
  text_file::Replacement replacement = started(link / "out.txt");
  fs::remove(first / "out.txt");
  fs::remove(link);
  fs::create_directory_symlink(second, link);
  EXPECT_EQ(replacement.commit(), text_file::ReplaceError::kNameChanged);
  EXPECT_EQ(test_support::entriesIn(first), 0u);
  EXPECT_EQ(test_support::entriesIn(second), 0u);
}

TEST(Replacement, TakesNoNameInAFolderTheNameNoLongerLeadsInto) {
  const test_support::ScratchDirectory scratch;
  fs::create_directory(scratch.outside("a"));
  fs::create_directory(scratch.outside("b"));
  expectNoNameTakenOnceTheNameLeadsElsewhere(scratch.work(), scratch.outside("a"),
                                             scratch.outside("b"));
}

// A tmpfs mounted on a folder for as long as it lives.
class MountedTmpfs {
 public:
  explicit MountedTmpfs(const fs::path& at)
      : at_(at), mounted_(mount("none", at.c_str(), "tmpfs", 0, "mode=0755") == 0) {}
  ~MountedTmpfs() {
    if (mounted_) {
      umount2(at_.c_str(), MNT_DETACH);
    }
  }
  MountedTmpfs(const MountedTmpfs&) = delete;
  MountedTmpfs& operator=(const MountedTmpfs&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_;
};

// Two folders are one only where both their st_dev and their st_ino say so: the roots of two
// tmpfs mounts share their inode number, and are two folders like any others.
TEST(Replacement, TellsTwoFoldersOfOneInodeNumberApart) {
  if (test_support::mountedScratch() != nullptr) {
    const test_support::ScratchDirectory scratch;
    const fs::path a = scratch.outside("a");
    const fs::path b = scratch.outside("b");
    fs::create_directory(a);
    fs::create_directory(b);
    const MountedTmpfs first(a);
    const MountedTmpfs second(b);
    ASSERT_TRUE(first.mounted() && second.mounted());
    struct stat one {};
    struct stat other {};
    ASSERT_EQ(stat(a.c_str(), &one), 0);
    ASSERT_EQ(stat(b.c_str(), &other), 0);
    if (one.st_ino != other.st_ino) {
      GTEST_SKIP() << "the roots of two tmpfs mounts have inode numbers of their own here";
    }
    expectNoNameTakenOnceTheNameLeadsElsewhere(scratch.work(), a, b);
    return;
  }
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const test_support::RunResult run =
      test_support::runOnMountedScratch("tmpfs", test_support::kTmpfsMount);
  if (run.status == 77) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  if (test_support::skippedAgain(run)) {
    GTEST_SKIP() << "the roots of two tmpfs mounts have inode numbers of their own here";
  }
  EXPECT_TRUE(test_support::passedAgain(run));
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

// A commit waits for the lock of runs at once for the 4 seconds that the manual page promises:
// a lock that another run holds for two and a half of them holds the commit up, which then puts
// the new file in place.
TEST(Replacement, WaitsForAHeldLockTheSecondsItPromises) {
  const test_support::ScratchDirectory scratch;
  const fs::path path = scratch.work() / "out.txt";
  const fs::path lock = scratch.work() / ".out.txt.lock";
  test_support::writeFile(path, test_support::kEarlierResult);
  fs::permissions(scratch.work(), fs::perms(0777));  // others may write: the lock
  test_support::writeFile(lock, "another run's\n");
  const auto held = std::chrono::milliseconds(2500);
  const auto start = std::chrono::steady_clock::now();
  std::thread holder([&lock, held] {
    std::this_thread::sleep_for(held);
    fs::remove(lock);
  });
  text_file::Replacement replacement = started(path);
  const std::error_code error = replacement.commit();
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  fs::permissions(scratch.work(), fs::perms(0755));
  EXPECT_EQ(error, std::error_code());
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), held.count());
  EXPECT_EQ(test_support::readFile(path), kNew);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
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

// A commit that puts the new file in place but leaves the earlier file or the lock beside it
// still puts the new name on disk: the folder is flushed after the removal that failed. strace
// fails the first removal made from the folder, that of what the exchange took out, or the
// second, the lock's, in a folder others may write, and keeps the trace of both and the flushes.
TEST(Replacement, FlushesTheFolderThoughSomethingIsLeftBesideTheFile) {
  struct Case {
    const char* name;
    const char* injection;
    text_file::ReplaceError error;  // what the commit gives
  };
  const Case cases[] = {
      {"the earlier file left", "inject=unlinkat:error=EACCES:when=1",
       text_file::ReplaceError::kEarlierFileLeft},
      {"the lock left", "inject=unlinkat:error=EACCES:when=2", text_file::ReplaceError::kLockLeft},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    text_file::Replacement replacement = started(fs::path(folder) / "out.txt");
    EXPECT_EQ(replacement.commit(), c.error);
    EXPECT_EQ(test_support::readFile(fs::path(folder) / "out.txt"), kNew);
    if (c.error == text_file::ReplaceError::kEarlierFileLeft) {
      EXPECT_EQ(test_support::readFile(fs::path(folder) / replacement.earlierFileLeftAs()),
                test_support::kEarlierResult);
    }
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        fs::permissions(scratch.work(), fs::perms(0777));
        const std::string trace = scratch.outside("trace").string();
        const test_support::RunResult run = test_support::runUnderStrace(
            scratch.work(), {"-o", trace, "-P", scratch.work().string(), "-e",
                             "trace=unlinkat,fsync", "-e", c.injection});
        fs::permissions(scratch.work(), fs::perms(0755));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        bool failed = false;
        bool flushedAfter = false;
        for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
          failed = failed || line.find("(INJECTED)") != std::string::npos;
          flushedAfter = flushedAfter || (failed && line.find("fsync(") != std::string::npos);
        }
        EXPECT_TRUE(failed) << "no removal was failed";
        EXPECT_TRUE(flushedAfter) << "the folder was not flushed after the failed removal";
      });
}

// A regular file written in place is cut where the new content ends, as after `>`, only where
// it was longer: strace fails every ftruncate, which fails the commit of a longer file and
// leaves that of a file the new content covers whole. The file is one that no folder entry
// holds: an open file removed, reached through /proc/self/fd.
TEST(Replacement, CutsAFileWrittenInPlaceOnlyWhereItWasLonger) {
  struct Case {
    const char* name;
    std::string earlier;
    std::errc error;  // what the commit gives, where it fails
  };
  const Case cases[] = {
      {"longer", test_support::kEarlierResult, std::errc::io_error},
      {"as long", "old\n", std::errc{}},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const fs::path removed = fs::path(folder).parent_path() / "removed";
    const support::Descriptor file(open(removed.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(unlink(removed.c_str()), 0);
    text_file::Replacement replacement = started("/proc/self/fd/" + std::to_string(file.get()));
    EXPECT_EQ(replacement.commit(),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    if (c.error == std::errc{}) {
      char bytes[32];
      EXPECT_EQ(
          std::string(bytes, static_cast<std::size_t>(pread(file.get(), bytes, sizeof bytes, 0))),
          kNew);
    }
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.outside("removed"), c.earlier);
        EXPECT_TRUE(
            test_support::passesUnderStrace(scratch.work(), {"-e", "inject=ftruncate:error=EIO"}));
      });
}

// Where the folder takes no new file from this user, the replacement of a file that this user
// may write says so, where `>` would have written it; a new name is refused in the kernel's own
// words, as `>` refuses it. Neither leaves anything new.
TEST(Replacement, SaysAFolderTakesNoNewFileOnlyWhereAFileIsReplaced) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* name;
    bool earlier;  // a file that this user may write stands under the name
    std::error_code error;
  };
  const Case cases[] = {
      {"a file it may write", true, text_file::ReplaceError::kFolderTakesNoNewFile},
      {"a new name", false, std::make_error_code(std::errc::permission_denied)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    test_support::openToOtherUsers(scratch);
    fs::permissions(scratch.work(), fs::perms(0755));
    const fs::path path = scratch.work() / "out.txt";
    if (c.earlier) {
      test_support::writeFile(path, test_support::kEarlierResult);
      fs::permissions(path, fs::perms(0666));
    }
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
      // As a user who may not write the folder, who tells what create gave.
      close(said[0]);
      std::string gave = "no user of its own";
      if (setresgid(test_support::kGroup, test_support::kGroup, test_support::kGroup) == 0 &&
          setgroups(0, nullptr) == 0 &&
          setresuid(test_support::kUser, test_support::kUser, test_support::kUser) == 0) {
        const support::ErrorOr<text_file::Replacement> replacement =
            text_file::Replacement::create(path.c_str());
        gave = replacement ? "a replacement" : replacement.error().message();
      }
      _exit(support::writeAll(said[1], gave) ? 1 : 0);
    }
    close(said[1]);
    std::string gave;
    char bytes[256];
    for (ssize_t count = 0; (count = read(said[0], bytes, sizeof bytes)) > 0;) {
      gave.append(bytes, static_cast<std::size_t>(count));
    }
    close(said[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(gave, c.error.message());
    EXPECT_EQ(test_support::entriesIn(scratch.work()), c.earlier ? 1u : 0u);
    if (c.earlier) {
      EXPECT_EQ(test_support::readFile(path), test_support::kEarlierResult);
    }
  }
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
