#include "text_file/internal/take_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/system_call.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"
#include "text_file/internal/hidden_file.h"
#include "text_file/internal/target.h"
#include "text_file/replace_error.h"

namespace {

namespace fs = std::filesystem;
using text_file::internal::HiddenFile;

const std::string kNew = "new\n";

// Finds the target "out.txt" in `folder`, writes kNew to a hidden file beside
// it and has it take the name; gives what that gives.
std::error_code replaceOut(const fs::path& folder) {
  support::ErrorOr<text_file::internal::Target> target =
      text_file::internal::findTarget((folder / "out.txt").c_str());
  if (!target) {
    return target.error();
  }
  support::ErrorOr<HiddenFile> file = HiddenFile::create(target->folder.get(), "out.txt", 0644);
  if (!file) {
    return file.error();
  }
  EXPECT_EQ(write(file->fd(), kNew.data(), kNew.size()), static_cast<ssize_t>(kNew.size()));
  if (const std::error_code error = file->flushAndClose()) {
    return error;
  }
  return text_file::internal::takeName(
      *target, *file, text_file::internal::LockFile::Clock::now() + std::chrono::seconds(1));
}

// Where the file system refuses renameat2's flags, with EINVAL or, where the
// kernel has no renameat2 at all, ENOSYS, a file is still replaced after the
// check (by a plain rename), in a folder that only this user may write and in
// one that others may write too. A new name takes no rename at all: the one link
// of the unnamed file takes it, and no refusal of renameat2 stops it.
TEST(TakeName, WhereTheFlagsAreRefused) {
  struct Case {
    const char* name;
    const char* refusal;
    bool earlier;  // a file stands under the name
    fs::perms folderBits;
    std::errc error;  // what taking the name gives: EPERM is a refusal, not a missing flag
  };
  const Case cases[] = {
      {"a new name, EPERM, shared folder", "EPERM", false, fs::perms(0777), std::errc{}},
      {"a file, EINVAL, own folder", "EINVAL", true, fs::perms(0755), std::errc{}},
      {"a file, EINVAL, shared folder", "EINVAL", true, fs::perms(0777), std::errc{}},
      {"a file, ENOSYS, shared folder", "ENOSYS", true, fs::perms(0777), std::errc{}},
      {"a file, EPERM, shared folder", "EPERM", true, fs::perms(0777),
       std::errc::operation_not_permitted},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    EXPECT_EQ(replaceOut(folder),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        if (c.earlier) {
          test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        }
        fs::permissions(scratch.work(), c.folderBits);
        EXPECT_TRUE(test_support::passesUnderStrace(
            scratch.work(), {"-e", std::string("inject=renameat2:error=") + c.refusal}));
        if (c.error == std::errc{}) {
          EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), kNew);
          EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
        } else {
          EXPECT_EQ(fs::exists(scratch.work() / "out.txt"), c.earlier);
          EXPECT_EQ(test_support::entriesIn(scratch.work()), c.earlier ? 1u : 0u);
        }
      });
}

// The folder's mode alone decides how the name is taken, whoever owns the folder and the file, so
// that every run on it, root's too, decides alike. Where nobody but the file's owner, the
// folder's owner and root may rename or remove the entry, one rename takes it, and a lock that
// another user made beside it (a FIFO here) is never waited for: a folder whose mode grants write
// to nobody else, and a sticky folder, of this user's or another's, with a file of this user's
// or another's. Where another user may, the run waits for the lock and, as it is held, gives up:
// a folder that its group or others may write and that is not sticky.
TEST(TakeName, WithOneRenameOnlyWhereNobodyElseMayChangeIt) {
  struct Case {
    const char* name;
    fs::perms folderBits;
    bool othersFile;    // the file is another user's
    bool othersFolder;  // the folder is another user's
    bool oneRename;     // whether the run takes the name with one rename
  };
  const Case cases[] = {
      {"a folder only this user may write", fs::perms(0755), false, false, true},
      {"a sticky folder, this user's file", fs::perms(01777), false, false, true},
      {"a folder others may write", fs::perms(0777), false, false, false},
      {"a folder its group may write", fs::perms(0775), false, false, false},
      {"a folder others but its group may write", fs::perms(0757), false, false, false},
      {"a sticky folder, another user's file", fs::perms(01777), true, false, true},
      {"a sticky folder of another user's", fs::perms(01777), false, true, true},
      {"another user's sticky folder, another user's file", fs::perms(01777), true, true, true},
      {"another user's folder, 0755", fs::perms(0755), false, true, true},
      {"another user's folder others may write", fs::perms(0777), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.othersFile || c.othersFolder) && geteuid() != 0) {
      GTEST_SKIP() << "needs root to give a file or a folder to another user";
    }
    const test_support::ScratchDirectory scratch;
    const fs::path out = scratch.work() / "out.txt";
    test_support::writeFile(out, test_support::kEarlierResult);
    ASSERT_EQ(mkfifo((scratch.work() / ".out.txt.lock").c_str(), 0600), 0);
    if (c.othersFile) {
      ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    if (c.othersFolder) {
      ASSERT_EQ(chown(scratch.work().c_str(), 65534, 65534), 0);
    }
    fs::permissions(scratch.work(), c.folderBits);
    // Where the kernel protects regular files in shared folders (fs.protected_regular), `>` may
    // not open another user's file in a sticky folder that anyone may write, nor may the run.
    const int probe = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const bool shellMay = probe >= 0 || errno != EACCES;
    if (probe >= 0) {
      close(probe);
    }
    const std::error_code error = replaceOut(scratch.work());
    fs::permissions(scratch.work(), fs::perms(0755));
    if (!shellMay) {
      EXPECT_TRUE(c.othersFile) << "the shell may not write the file";
      EXPECT_EQ(error, std::errc::permission_denied);
      EXPECT_EQ(test_support::readFile(out), test_support::kEarlierResult);
    } else if (c.oneRename) {
      EXPECT_EQ(error, std::error_code());
      EXPECT_EQ(test_support::readFile(out), kNew);
    } else {
      EXPECT_EQ(error, text_file::ReplaceError::kLockHeld);
      EXPECT_EQ(test_support::readFile(out), test_support::kEarlierResult);
    }
    EXPECT_TRUE(fs::is_fifo(scratch.work() / ".out.txt.lock"));
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
  }
}

// A folder whose status cannot be read fails the run with the reason, never reads as one that
// nobody else may change.
TEST(TakeName, FailsWhereItCannotTellWhoMayChangeTheName) {
  struct Case {
    const char* name;
    const char* injection;  // on the calls made from the folder
  };
  const Case cases[] = {
      // The second look from the folder, after the one at the name, is at the folder itself.
      {"its status", "inject=newfstatat:error=EIO:when=2"},
      {"its file system", "inject=fstatfs:error=EIO:when=1"},
  };
  if (const char* folder = test_support::tracedFolder()) {
    EXPECT_EQ(replaceOut(folder), std::errc::io_error);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        EXPECT_TRUE(test_support::passesUnderStrace(
            scratch.work(), {"-P", scratch.work().string(), "-e", c.injection}));
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), test_support::kEarlierResult);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
      });
}

// On FUSE, where every file is exchanged under the lock, an exchange that the folder's sticky bit
// refuses (EPERM, from strace here) says why (kStickyFolder), as a refused rename does elsewhere,
// and leaves the earlier file. The test runs again with its scratch folders on bindfs.
TEST(TakeName, SaysSoWhereTheStickyBitRefusesTheExchangeOnFuse) {
  if (const char* folder = test_support::tracedFolder()) {
    EXPECT_EQ(replaceOut(folder), text_file::ReplaceError::kStickyFolder);
    return;
  }
  if (test_support::mountedScratch() == nullptr) {
    if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    const test_support::RunResult run =
        test_support::runOnMountedScratch("bindfs", test_support::kBindfsMount);
    if (run.status == 77) {
      GTEST_SKIP() << "needs bindfs (Debian's bindfs) and /dev/fuse";
    }
    EXPECT_TRUE(test_support::passedAgain(run));
    return;
  }
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
  fs::permissions(scratch.work(), fs::perms(01777));
  EXPECT_TRUE(
      test_support::passesUnderStrace(scratch.work(), {"-e", "inject=renameat2:error=EPERM"}));
  fs::permissions(scratch.work(), fs::perms(0755));
  EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// After the exchange, the earlier file cannot be removed from the hidden name it came out under,
// as when the folder's mode changed in between, or the names cannot be looked at: the new file
// stays in place, and the failure says so; what came out stays, and the lock goes.
TEST(TakeName, SaysSoWhereTheEarlierFileIsLeftAfterTheExchange) {
  struct Case {
    const char* name;
    const char* injection;  // on the calls made from the folder
  };
  const Case cases[] = {
      // The first removal is that of what came out; the second, the lock's.
      {"its removal fails", "inject=unlinkat:error=EACCES:when=1"},
      // The looks from the folder: at the name as it is found, at the folder, at the two names
      // right before the exchange, then at the two after it.
      {"the name cannot be looked at", "inject=newfstatat:error=EIO:when=5"},
      {"the hidden name cannot be looked at", "inject=newfstatat:error=EIO:when=6"},
  };
  if (const char* folder = test_support::tracedFolder()) {
    EXPECT_EQ(replaceOut(folder), text_file::ReplaceError::kEarlierFileLeft);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        fs::permissions(scratch.work(), fs::perms(0777));
        EXPECT_TRUE(test_support::passesUnderStrace(
            scratch.work(), {"-P", scratch.work().string(), "-e", c.injection}));
        fs::permissions(scratch.work(), fs::perms(0755));
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), kNew);
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.work())) {
          left.push_back(entry.path().filename().string());
        }
        ASSERT_EQ(left.size(), 2u);
        const std::string& hidden = left[0] == "out.txt" ? left[1] : left[0];
        EXPECT_EQ(hidden.rfind(".out.txt.", 0), 0u) << hidden;
        EXPECT_EQ(test_support::readFile(scratch.work() / hidden), test_support::kEarlierResult);
      });
}

// Another file put under the name.
void replaceByTheirs(const fs::path& folder) {
  test_support::writeFile(folder / "theirs", "theirs\n");
  fs::rename(folder / "theirs", folder / "out.txt");
}

// Waits until `run` is held at the call that takes the name, whichever it is: the link of a new
// name, a rename, or an exchange.
void waitUntilHeldAtTheTake(pid_t run) {
  const auto heldAtTheTake = [run] {
    std::ifstream syscall("/proc/self/task/" + std::to_string(run) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_linkat || number == SYS_renameat || number == SYS_renameat2;
  };
  while (!heldAtTheTake()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A new name is taken only while it is free, in a folder of every kind, a sticky one and one only
// this user may write too: another file put under the name after the check, right before the
// call that takes it (held open by strace), stays, and the run says that the name changed.
TEST(TakeName, ANewNameOnlyWhileItIsFree) {
  struct Case {
    const char* name;
    fs::perms folderBits;
  };
  const Case cases[] = {
      {"a sticky folder", fs::perms(01777)},
      {"a folder only this user may write", fs::perms(0755)},
      {"a folder others may write", fs::perms(0777)},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const fs::path work(folder);
    const pid_t run = gettid();
    std::thread other([&work, run] {
      waitUntilHeldAtTheTake(run);
      replaceByTheirs(work);
    });
    const std::error_code error = replaceOut(work);
    other.join();
    EXPECT_EQ(error, text_file::ReplaceError::kNameChanged);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        fs::permissions(scratch.work(), c.folderBits);
        // Only the calls that name "out.txt" from the folder's descriptor: the run's own, and
        // not the other side's, which gives the whole path.
        EXPECT_TRUE(test_support::passesUnderStrace(
            scratch.work(),
            {"-P", "out.txt", "-e", "inject=linkat,renameat,renameat2:delay_enter=1000000"}));
        fs::permissions(scratch.work(), fs::perms(0755));
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), "theirs\n");
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
      });
}

// The look that a new name gets right before it is taken sees what stands there, a link too,
// without following it: a link put under the name once it was found, here one that leads to
// itself, is a name that changed, and stays.
TEST(TakeName, FindsANewNameChangedByALinkUnderIt) {
  if (const char* folder = test_support::tracedFolder()) {
    const fs::path work(folder);
    const pid_t run = gettid();
    // Held by strace at the look at the folder's file system, right before the look at the name.
    std::thread other([&work, run] {
      test_support::waitUntilHeldAt(run, SYS_fstatfs);
      fs::create_symlink("out.txt", work / "out.txt");
    });
    const std::error_code error = replaceOut(work);
    other.join();
    EXPECT_EQ(error, text_file::ReplaceError::kNameChanged);
    return;
  }
  const test_support::ScratchDirectory scratch;
  EXPECT_TRUE(test_support::passesUnderStrace(
      scratch.work(),
      {"-P", scratch.work().string(), "-e", "inject=fstatfs:delay_enter=1000000:when=1"}));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch.work() / "out.txt")));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// Another file put under the run's hidden name, by a user who may write the folder.
void replaceHiddenFile(const fs::path& folder, pid_t, pthread_t) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".out.txt.", 0) == 0 && name != ".out.txt.lock") {
      test_support::writeFile(folder / "theirs", "theirs\n");
      fs::rename(folder / "theirs", entry.path());
    }
  }
}

// Waits until `run` is held at renameat2.
void waitUntilHeld(pid_t run) { test_support::waitUntilHeldAt(run, SYS_renameat2); }

// Another file put under the name before the exchange, and, once the exchange put the new file
// under it, a third, before the exchange is undone: what then comes back under the hidden name
// is not the run's file but the third, which goes back under the name, never left out of it.
void changeTwice(const fs::path& folder, pid_t run, pthread_t) {
  replaceByTheirs(folder);
  while (test_support::readFile(folder / "out.txt") != kNew) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Held at renameat2 again: at the end of the exchange or at the start of its undoing.
  waitUntilHeld(run);
  test_support::writeFile(folder / "third", "a third\n");
  fs::rename(folder / "third", folder / "out.txt");
}

// What happens in the window that the check of the name leaves open before the
// exchange, or before the plain rename where the flags are refused, held open
// by strace at renameat2: the name is checked once more right before a plain
// rename, and after the exchange both names are checked, and put back where the
// name does not hold the run's own file or what came out is not the file that was
// checked. A signal in the window waits until the name is taken and the hidden
// file gone. The folder is one that others may write, where the run exchanges.
TEST(TakeName, KeepsWhatTheNameHoldsWhenItChangesInTheWindow) {
  struct Case {
    const char* name;
    const char* injection;
    void (*whileHeld)(const fs::path& folder, pid_t run, pthread_t runThread);
    std::error_code error;  // what taking the name gives, where the run ends
    int signal;             // the signal that ends the run, or 0
    std::string out;        // what out.txt then holds
    std::size_t entries;    // how many entries the folder then holds
  };
  const Case cases[] = {
      {"another file, before the exchange", "inject=renameat2:delay_enter=1000000:when=1",
       [](const fs::path& folder, pid_t, pthread_t) { replaceByTheirs(folder); },
       text_file::ReplaceError::kNameChanged, 0, "theirs\n", 1},
      {"another file before the exchange, and a third before it is put back",
       "inject=renameat2:delay_enter=1000000:when=1..2", changeTwice,
       text_file::ReplaceError::kKeptChanging, 0, "a third\n", 2},
      {"another file, before the plain rename",
       "inject=renameat2:error=EINVAL:delay_enter=1000000:when=1",
       [](const fs::path& folder, pid_t, pthread_t) { replaceByTheirs(folder); },
       text_file::ReplaceError::kNameChanged, 0, "theirs\n", 1},
      {"another file under the hidden name, before the exchange",
       "inject=renameat2:delay_enter=1000000:when=1", replaceHiddenFile,
       text_file::ReplaceError::kNameChanged, 0, test_support::kEarlierResult, 2},
      {"a signal, before the exchange",
       "inject=renameat2:delay_enter=1000000:when=1",
       [](const fs::path&, pid_t, pthread_t runThread) { pthread_kill(runThread, SIGHUP); },
       {},
       SIGHUP,
       "new\n",
       1},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const fs::path work(folder);
    const Case& c = cases[test_support::tracedCase()];
    const pid_t run = gettid();
    const pthread_t runThread = pthread_self();
    std::thread other([&c, &work, run, runThread] {
      waitUntilHeld(run);
      c.whileHeld(work, run, runThread);
    });
    const std::error_code error = replaceOut(work);
    other.join();
    EXPECT_EQ(error, c.error);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        fs::permissions(scratch.work(), fs::perms(0777));
        const test_support::RunResult run =
            test_support::runUnderStrace(scratch.work(), {"-e", c.injection});
        EXPECT_EQ(run.signal, c.signal) << run.out << run.err;
        if (c.signal == 0) {
          EXPECT_TRUE(test_support::passedAgain(run));
        }
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), c.out);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), c.entries);
      });
}

}  // namespace
