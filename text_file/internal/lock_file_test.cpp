#include "text_file/internal/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/system_call.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"
#include "text_file/internal/signals.h"
#include "text_file/replace_error.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using text_file::internal::LockFile;

support::Descriptor openFolder(const fs::path& path) {
  return support::Descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The pauses double from 1 ms up to 32 ms, each between 0.75 and 1.25 of that, as `random` picks.
TEST(LockFile, PausesLongerEachTryUpToALimitWithJitter) {
  using namespace std::chrono_literals;
  struct Case {
    int tries;
    std::uint32_t random;
    std::chrono::microseconds pause;
  };
  const Case cases[] = {
      {0, 0, 750us},      {0, 250, 1'000us},  {0, 499, 1'249us},  {0, 500, 750us},
      {1, 0, 1'500us},    {1, 499, 2'498us},  {2, 250, 4'000us},  {3, 4'294'967'295, 8'360us},
      {4, 499, 19'984us}, {5, 0, 24'000us},   {5, 499, 39'968us}, {6, 0, 24'000us},
      {9, 250, 32'000us}, {9, 499, 39'968us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tries << " tries, random " << c.random);
    EXPECT_EQ(text_file::internal::lockPause(c.tries, c.random), c.pause);
  }
}

// The lock of "out.txt" is taken while its entry is free, and waited for while anything stands
// under its name, until the deadline, leaving that entry as it was: a file another run holds, or
// one a killed run left, which no run but its maker removes, or what is no regular file, which
// is neither opened nor followed. The lock taken is let go by removing its entry.
TEST(LockFile, IsTakenOnlyWhileFreeAndWaitedForUntilTheDeadline) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& entry);  // what stands under the lock's name, if anything
    std::optional<milliseconds> letGoIn;   // when that goes, or never
    milliseconds patience;                 // how long the run waits
    std::error_code error;                 // what taking the lock gives
    std::size_t left;  // entries in the folder once the lock is let go, one under its name if any
  };
  const auto file = [](const fs::path& entry) { test_support::writeFile(entry, "theirs\n"); };
  const auto fifo = [](const fs::path& entry) { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); };
  const auto linkToAFifo = [](const fs::path& entry) {
    ASSERT_EQ(mkfifo((entry.parent_path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", entry);
  };
  const auto folder = [](const fs::path& entry) { fs::create_directory(entry); };
  const std::error_code held = text_file::ReplaceError::kLockHeld;
  const Case cases[] = {
      {"free", nullptr, std::nullopt, milliseconds(0), {}, 0},
      {"held until the run gives up", file, std::nullopt, milliseconds(50), held, 1},
      {"let go after 2 s while the run waits", file, milliseconds(2000), milliseconds(4000), {}, 0},
      {"a FIFO under its name", fifo, std::nullopt, milliseconds(50), held, 1},
      {"a link to a FIFO under its name", linkToAFifo, std::nullopt, milliseconds(50), held, 2},
      {"a folder under its name", folder, std::nullopt, milliseconds(50), held, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const support::Descriptor opened = openFolder(scratch.work());
    const fs::path entry = scratch.work() / ".out.txt.lock";
    if (c.plant != nullptr) {
      ASSERT_NO_FATAL_FAILURE(c.plant(entry));
    }
    std::thread other([&c, &entry] {
      if (c.letGoIn) {
        std::this_thread::sleep_for(*c.letGoIn);
        fs::remove(entry);
      }
    });
    {
      const support::ErrorOr<LockFile> lock =
          LockFile::take(opened.get(), "out.txt", geteuid(), LockFile::Clock::now() + c.patience);
      other.join();
      EXPECT_EQ(lock ? std::error_code() : lock.error(), c.error);
      EXPECT_TRUE(fs::exists(fs::symlink_status(entry)));
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), c.left != 0);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), c.left);
  }
}

// A lock whose entry another file took while the run held it is not the run's to remove: letting
// it go leaves that file.
TEST(LockFile, IsLetGoOnlyWhileItsEntryIsTheRunsOwn) {
  const test_support::ScratchDirectory scratch;
  const support::Descriptor opened = openFolder(scratch.work());
  const fs::path entry = scratch.work() / ".out.txt.lock";
  {
    const support::ErrorOr<LockFile> lock =
        LockFile::take(opened.get(), "out.txt", geteuid(), LockFile::Clock::now());
    ASSERT_TRUE(lock) << lock.error().message();
    test_support::writeFile(scratch.work() / "other", "theirs\n");
    fs::rename(scratch.work() / "other", entry);
  }
  EXPECT_EQ(test_support::readFile(entry), "theirs\n");
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// The wait that the runs under strace make: the lock of "out.txt", which another run holds, waited
// for `patience`, and given up.
void waitInVain(milliseconds patience) {
  const support::Descriptor opened = test_support::openTracedFolder();
  const support::ErrorOr<LockFile> lock =
      LockFile::take(opened.get(), "out.txt", geteuid(), LockFile::Clock::now() + patience);
  EXPECT_EQ(lock ? std::error_code() : lock.error(), text_file::ReplaceError::kLockHeld);
}

// Runs the current test again under strace, over a folder where another run holds the lock of
// "out.txt", and gives in `lines` the calls `calls` (strace's trace=) that it made, one a line.
void traceAWaitInVain(const char* calls, std::vector<std::string>& lines) {
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / ".out.txt.lock", "another run's\n");
  const std::string trace = scratch.outside("trace").string();
  ASSERT_TRUE(test_support::passesUnderStrace(scratch.work(),
                                              {"-o", trace, "-e", std::string("trace=") + calls}));
  lines = test_support::linesOf(test_support::readFile(trace));
}

// The pauses that strace shows in `lines`, in nanoseconds: the timeouts of rt_sigtimedwait.
std::vector<std::int64_t> pausesIn(const std::vector<std::string>& lines) {
  std::vector<std::int64_t> pauses;
  for (const std::string& line : lines) {
    const std::size_t seconds = line.find("tv_sec=");
    const std::size_t nanoseconds = line.find("tv_nsec=");
    if (line.find("rt_sigtimedwait(") != std::string::npos && seconds != std::string::npos &&
        nanoseconds != std::string::npos) {
      pauses.push_back(std::stoll(line.substr(seconds + 7)) * 1'000'000'000 +
                       std::stoll(line.substr(nanoseconds + 8)));
    }
  }
  return pauses;
}

// A wait for a held lock tries again after each pause, not without end, and gives up at the
// deadline: under strace, which counts its tries, a wait of 200 ms makes a few, and fewer than the
// shortest pauses could fit.
TEST(LockFile, TriesAgainOnlyAfterEachPause) {
  if (test_support::tracedFolder() != nullptr) {
    waitInVain(milliseconds(200));
    return;
  }
  std::vector<std::string> trace;
  ASSERT_NO_FATAL_FAILURE(traceAWaitInVain("openat", trace));
  int tries = 0;
  for (const std::string& line : trace) {
    tries += line.find(".out.txt.lock\", O_RDONLY|O_CREAT|O_EXCL") != std::string::npos ? 1 : 0;
  }
  // Pauses of 0.75 ms, 1.5, 3, 6, 12, then 24 at the least: 200 ms fit at most 13 of them.
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 14);
}

// The pause that the deadline falls in ends at the deadline, so that a run gives up when its
// patience runs out, not up to 40 ms later: under strace, the pauses of a wait of 46 ms add up to
// no more than 46 ms. Uncut, the sixth would end past it: the first five add up to 38.75 ms at
// most, which leaves the wait a sixth, and the first six to 47.25 ms at least.
TEST(LockFile, PausesNoLongerThanUntilTheDeadline) {
  constexpr milliseconds kPatience(46);
  if (test_support::tracedFolder() != nullptr) {
    waitInVain(kPatience);
    return;
  }
  std::vector<std::string> trace;
  ASSERT_NO_FATAL_FAILURE(traceAWaitInVain("rt_sigtimedwait", trace));
  const std::vector<std::int64_t> pauses = pausesIn(trace);
  EXPECT_GE(pauses.size(), 2u);
  EXPECT_LE(std::accumulate(pauses.begin(), pauses.end(), std::int64_t{0}),
            std::chrono::nanoseconds(kPatience).count());
}

// Each run picks its own jitter, so that runs that wait at once do not all try again at once:
// under strace, two runs, which are two processes, begin their waits with other pauses.
TEST(LockFile, PausesOtherwiseInEachRun) {
  if (test_support::tracedFolder() != nullptr) {
    waitInVain(milliseconds(20));  // of which the first three pauses take 8.75 ms at most
    return;
  }
  std::vector<std::string> first;
  std::vector<std::string> second;
  ASSERT_NO_FATAL_FAILURE(traceAWaitInVain("rt_sigtimedwait", first));
  ASSERT_NO_FATAL_FAILURE(traceAWaitInVain("rt_sigtimedwait", second));
  // The deadline cuts none of the first three.
  std::vector<std::int64_t> firstPauses = pausesIn(first);
  std::vector<std::int64_t> secondPauses = pausesIn(second);
  ASSERT_GE(firstPauses.size(), 3u);
  ASSERT_GE(secondPauses.size(), 3u);
  firstPauses.resize(3);
  secondPauses.resize(3);
  EXPECT_NE(firstPauses, secondPauses);
}

// Taking the lock fails with the reason of the call that failed, and leaves nothing: a lock
// whose status could not be read is removed again, as it would hold up every later run.
TEST(LockFile, LeavesNoLockWhereTakingItFails) {
  struct Case {
    const char* name;
    const char* injection;  // on the calls made from the folder or on the lock
    std::errc error;
  };
  const Case cases[] = {
      {"its making fails", "inject=openat:error=ENOSPC:when=1", std::errc::no_space_on_device},
      {"its status cannot be read", "inject=newfstatat:error=EIO:when=1", std::errc::io_error},
  };
  if (test_support::tracedFolder() != nullptr) {
    const Case& c = cases[test_support::tracedCase()];
    const support::Descriptor opened = test_support::openTracedFolder();
    const support::ErrorOr<LockFile> lock =
        LockFile::take(opened.get(), "out.txt", geteuid(), LockFile::Clock::now());
    EXPECT_EQ(lock ? std::error_code() : lock.error(), std::make_error_code(c.error));
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        EXPECT_TRUE(test_support::passesUnderStrace(
            scratch.work(), {"-P", scratch.work().string(), "-P",
                             (scratch.work() / ".out.txt.lock").string(), "-e", c.injection}));
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 0u);
      });
}

// The lock's descriptor is closed on exec: no program that the run starts while it holds the
// lock is left holding it open.
TEST(LockFile, KeepsItsDescriptorFromProgramsItStarts) {
  const test_support::ScratchDirectory scratch;
  const support::Descriptor opened = openFolder(scratch.work());
  const support::ErrorOr<LockFile> lock =
      LockFile::take(opened.get(), "out.txt", geteuid(), LockFile::Clock::now());
  ASSERT_TRUE(lock) << lock.error().message();
  struct stat made {};
  ASSERT_EQ(stat((scratch.work() / ".out.txt.lock").c_str(), &made), 0);
  int descriptors = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_dev == made.st_dev && status.st_ino == made.st_ino) {
      ++descriptors;
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
  }
  EXPECT_EQ(descriptors, 1);
}

// In a sticky folder, where only the file's owner, the folder's owner and root may change the
// file's entry, a lock that anyone else made there holds up nobody: the run goes on without
// one, and leaves that lock as it is. A lock that one of those made is waited for.
TEST(LockFile, WaitsInAStickyFolderOnlyForALockOfOneWhoMayChangeTheName) {
  constexpr uid_t kFileOwner = 4101;
  constexpr uid_t kFolderOwner = 4102;
  struct Case {
    const char* name;
    uid_t maker;            // who made the lock
    std::error_code error;  // what taking the lock gives
  };
  const std::error_code held = text_file::ReplaceError::kLockHeld;
  const Case cases[] = {
      {"another user's", 4103, {}},
      {"the file's owner's", kFileOwner, held},
      {"the folder's owner's", kFolderOwner, held},
      {"root's", 0, held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path lock = scratch.work() / ".out.txt.lock";
    test_support::writeFile(lock, "theirs\n");
    if (chown(lock.c_str(), c.maker, c.maker) != 0 ||
        chown(scratch.work().c_str(), kFolderOwner, kFolderOwner) != 0) {
      GTEST_SKIP() << "needs root to give a lock and a folder to other users";
    }
    fs::permissions(scratch.work(), fs::perms(01777));
    const support::Descriptor opened = openFolder(scratch.work());
    support::ErrorOr<LockFile> taken = LockFile::take(opened.get(), "out.txt", kFileOwner,
                                                      LockFile::Clock::now() + milliseconds(50));
    EXPECT_EQ(taken ? std::error_code() : taken.error(), c.error);
    if (taken) {
      EXPECT_EQ(taken->release(), std::error_code());
    }
    EXPECT_EQ(test_support::readFile(lock), "theirs\n");
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    fs::permissions(scratch.work(), fs::perms(0755));
  }
}

// Letting the lock go is reported where its entry cannot be looked at or removed, as that
// entry would hold up every later run; an entry that is gone already is no failure.
TEST(LockFile, ReportsALockItCannotLetGo) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // strace's, for the calls made from the folder
    bool removedByAnother;             // the entry is gone before the run lets it go
    std::errc error;                   // what letting it go gives, where it fails
  };
  const Case cases[] = {
      {"let go", {}, false, std::errc{}},
      {"gone already", {}, true, std::errc{}},
      {"its look fails", {"-e", "inject=newfstatat:error=EIO:when=1"}, false, std::errc::io_error},
      {"its removal fails", {"-e", "inject=unlinkat:error=EIO:when=1"}, false, std::errc::io_error},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const support::Descriptor opened = test_support::openTracedFolder();
    support::ErrorOr<LockFile> lock =
        LockFile::take(opened.get(), "out.txt", geteuid(), LockFile::Clock::now());
    ASSERT_TRUE(lock) << lock.error().message();
    if (c.removedByAnother) {
      fs::remove(fs::path(folder) / ".out.txt.lock");
    }
    EXPECT_EQ(lock->release(),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        std::vector<std::string> options = {"-P", scratch.work().string()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), options));
        EXPECT_EQ(fs::exists(scratch.work() / ".out.txt.lock"), c.error != std::errc{});
      });
}

// A signal that would end the program ends a wait for the lock at once, with nothing made: the
// wait is the one time the run waits on another program with the signals held.
TEST(LockFileDeathTest, EndsAWaitOnASignalThatWouldEndTheProgram) {
  const test_support::ScratchDirectory scratch;
  const fs::path entry = scratch.work() / ".out.txt.lock";
  test_support::writeFile(entry, "another run's\n");
  EXPECT_EXIT(
      {
        if (fork() == 0) {  // another process sends the signal, as a terminal's Ctrl-C would
          std::this_thread::sleep_for(milliseconds(100));
          kill(getppid(), SIGINT);
          _exit(0);
        }
        const support::Descriptor opened = openFolder(scratch.work());
        // Held around the wait too, so that the signal comes only once its outcome is seen.
        std::optional<text_file::internal::SignalsHeld> hold(std::in_place);
        const support::ErrorOr<LockFile> lock = LockFile::take(
            opened.get(), "out.txt", geteuid(), LockFile::Clock::now() + std::chrono::seconds(5));
        if (lock || lock.error() != text_file::ReplaceError::kStoppedBySignal) {
          _exit(2);
        }
        hold.reset();
        _exit(3);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(test_support::readFile(entry), "another run's\n");
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

}  // namespace
