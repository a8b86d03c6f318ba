#include "text_file/internal/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/system_call.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"
#include "text_file/replace_error.h"

namespace {

namespace fs = std::filesystem;
using text_file::internal::LockFile;

// The lock of "out.txt" is taken while its entry is free, waited for while another run holds
// it, and given up at the deadline, leaving the other's entry as it was; an entry that no run
// holds a flock of was left by a run that was killed, and goes. The lock is let go by removing
// its entry, but only while that entry is still the run's own.
TEST(LockFile, IsTakenWaitedForAndLetGo) {
  using std::chrono::milliseconds;
  enum class Entry { kFree, kHeld, kLeft };  // when the run asks for the lock
  struct Case {
    const char* name;
    Entry entry;
    std::optional<milliseconds> letGoIn;  // when the other lets it go, or never
    milliseconds patience;                // how long the run waits
    std::error_code error;                // what taking the lock gives
    bool replacedWhileHeld;               // another file put under the entry's name
  };
  const Case cases[] = {
      {"free", Entry::kFree, std::nullopt, milliseconds(0), {}, false},
      {"held until the run gives up", Entry::kHeld, std::nullopt, milliseconds(50),
       text_file::ReplaceError::kLockHeld, false},
      {"let go while the run waits", Entry::kHeld, milliseconds(50), milliseconds(4000), {}, false},
      {"left by a run that was killed", Entry::kLeft, std::nullopt, milliseconds(4000), {}, false},
      {"its entry replaced while held", Entry::kFree, std::nullopt, milliseconds(0), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const support::Descriptor folder(
        open(scratch.work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fs::path entry = scratch.work() / ".out.txt.lock";
    // Another run's lock: its entry, and, while that run lives, a flock of it.
    support::Descriptor othersFlock;
    if (c.entry != Entry::kFree) {
      test_support::writeFile(entry, "another run's\n");
    }
    if (c.entry == Entry::kHeld) {
      othersFlock = support::Descriptor(open(entry.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(flock(othersFlock.get(), LOCK_EX), 0);
    }
    std::thread other([&c, &entry] {
      if (c.letGoIn) {
        std::this_thread::sleep_for(*c.letGoIn);
        fs::remove(entry);
      }
    });
    {
      const support::ErrorOr<LockFile> lock =
          LockFile::take(folder.get(), "out.txt", LockFile::Clock::now() + c.patience);
      other.join();
      EXPECT_EQ(lock ? std::error_code() : lock.error(), c.error);
      EXPECT_TRUE(fs::exists(entry) || c.error);
      if (c.replacedWhileHeld) {
        test_support::writeFile(scratch.work() / "other", "theirs\n");
        fs::rename(scratch.work() / "other", entry);
      }
    }
    const bool othersEntry = c.replacedWhileHeld || (c.entry == Entry::kHeld && !c.letGoIn);
    EXPECT_EQ(fs::exists(entry), othersEntry);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), othersEntry ? 1u : 0u);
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
      // The first look and removal are of the name the lock was made under.
      {"its look fails", {"-e", "inject=newfstatat:error=EIO:when=2"}, false, std::errc::io_error},
      {"its removal fails", {"-e", "inject=unlinkat:error=EIO:when=2"}, false, std::errc::io_error},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const support::Descriptor opened = test_support::openTracedFolder();
    support::ErrorOr<LockFile> lock =
        LockFile::take(opened.get(), "out.txt", LockFile::Clock::now());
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

// A lock that keeps coming back each time it is removed as abandoned, as where another program
// keeps putting an entry under its name, is waited for with pauses and given up at the deadline,
// never tried again and again without end: strace makes every removal in the folder a success
// that removes nothing.
TEST(LockFile, KeepsItsPausesAndDeadlineWhereTheLockKeepsComingBack) {
  if (test_support::tracedFolder() != nullptr) {
    const support::Descriptor opened = test_support::openTracedFolder();
    const support::ErrorOr<LockFile> lock = LockFile::take(
        opened.get(), "out.txt", LockFile::Clock::now() + std::chrono::milliseconds(100));
    EXPECT_EQ(lock ? std::error_code() : lock.error(), text_file::ReplaceError::kLockHeld);
    return;
  }
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / ".out.txt.lock", "left by a run that was killed\n");
  EXPECT_TRUE(test_support::passesUnderStrace(
      scratch.work(), {"-P", scratch.work().string(), "-e", "inject=unlinkat:retval=0"}));
}

}  // namespace
