#include "text_file/internal/take_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/system_call.h"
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
  return text_file::internal::takeTheName(
      *target, *file, text_file::internal::LockFile::Clock::now() + std::chrono::seconds(1));
}

// Where the file system refuses renameat2's flags, with EINVAL or, where the
// kernel has no renameat2 at all, ENOSYS, a new name is still taken only while
// free (by a second link) and a file is still replaced after the check (by a
// plain rename), in a folder that only this user may write and in one that
// others may write too.
TEST(TakeTheName, TakesTheNameWhereTheFlagsAreRefused) {
  if (const char* folder = test_support::tracedFolder()) {
    EXPECT_EQ(replaceOut(folder), std::error_code());
    return;
  }
  struct Case {
    const char* name;
    const char* refusal;
    bool earlier;  // a file stands under the name
    fs::perms folderBits;
  };
  const Case cases[] = {
      {"a new name, EINVAL, own folder", "EINVAL", false, fs::perms(0755)},
      {"a new name, EINVAL, shared folder", "EINVAL", false, fs::perms(0777)},
      {"a new name, ENOSYS, shared folder", "ENOSYS", false, fs::perms(0777)},
      {"a file, EINVAL, own folder", "EINVAL", true, fs::perms(0755)},
      {"a file, EINVAL, shared folder", "EINVAL", true, fs::perms(0777)},
      {"a file, ENOSYS, shared folder", "ENOSYS", true, fs::perms(0777)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    if (c.earlier) {
      test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
    }
    fs::permissions(scratch.work(), c.folderBits);
    EXPECT_TRUE(test_support::passesUnderStrace(
        scratch.work(), {"-e", std::string("inject=renameat2:error=") + c.refusal}));
    EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), kNew);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// Another file put under the name.
void replaceByTheirs(const fs::path& folder) {
  test_support::writeFile(folder / "theirs", "theirs\n");
  fs::rename(folder / "theirs", folder / "out.txt");
}

// Waits until `run` is held at renameat2.
void waitUntilHeld(pid_t run) { test_support::waitUntilHeldAt(run, SYS_renameat2); }

// Another file put under the name before the exchange, and, once the exchange put the new file
// under it, a third, before the exchange is undone: what then comes back under the hidden name
// is not the run's file, which the run must not take for it.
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
// rename, what comes out of the exchange is checked and put back when it is not
// the file that was checked, and a signal in the window waits for the names to
// settle, so that the cleanup never finds the earlier file under the hidden
// name. The folder is one that others may write, where the run exchanges.
TEST(TakeTheName, KeepsWhatTheNameHoldsWhenItChangesInTheWindow) {
  struct Case {
    const char* name;
    const char* injection;
    void (*whileHeld)(const fs::path& folder, pid_t run, pthread_t runThread);
    std::error_code error;  // what taking the name gives, where the run ends
    int signal;             // the signal that ends the run, or 0
    const char* out;        // what out.txt then holds
    std::size_t entries;    // how many entries the folder then holds
  };
  const Case cases[] = {
      {"another file, before the exchange", "inject=renameat2:delay_enter=1000000:when=1",
       [](const fs::path& folder, pid_t, pthread_t) { replaceByTheirs(folder); },
       text_file::ReplaceError::kNameChanged, 0, "theirs\n", 1},
      {"another file before the exchange, and a third before it is put back",
       "inject=renameat2:delay_enter=1000000:when=1..2", changeTwice,
       text_file::ReplaceError::kKeptChanging, 0, "theirs\n", 2},
      {"another file, before the plain rename",
       "inject=renameat2:error=EINVAL:delay_enter=1000000:when=1",
       [](const fs::path& folder, pid_t, pthread_t) { replaceByTheirs(folder); },
       text_file::ReplaceError::kNameChanged, 0, "theirs\n", 1},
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
          EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
        }
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), c.out);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), c.entries);
      });
}

}  // namespace
