#include "text_file/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support/probes.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kNew = "new\n";

std::error_code writeTwoLines(const fs::path& path) {
  return text_file::writeLines(
             path.c_str(), 2,
             [](std::size_t k, std::string& line) { line = k == 0 ? "first\n" : "second\n"; })
      .error;
}

mode_t permissions(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(WriteLines, KeepsTheBitsOfAReplacedFileAndGivesANewOneTheUmasks) {
  struct Case {
    const char* name;
    int earlierBits;  // -1: no earlier file
    mode_t mask;
    mode_t bits;
  };
  const Case cases[] = {
      {"a new file", -1, 027, 0640},           {"a new file, another umask", -1, 002, 0664},
      {"a private file", 0600, 022, 0600},     {"unusual bits", 0604, 077, 0604},
      {"an executable file", 0755, 022, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path path = scratch.work() / "out.txt";
    if (c.earlierBits >= 0) {
      test_support::writeFile(path, "earlier\n");
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.earlierBits)), 0);
    }
    const mode_t saved = umask(c.mask);
    const std::error_code error = writeTwoLines(path);
    umask(saved);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(test_support::readFile(path), "first\nsecond\n");
    EXPECT_EQ(permissions(path), c.bits);
  }
}

// A read-only file, which only a user who may write any file (root) may replace, keeps its bits.
TEST(WriteLines, KeepsTheBitsOfAReplacedReadOnlyFile) {
  const test_support::ScratchDirectory scratch;
  const fs::path path = scratch.work() / "out.txt";
  test_support::writeFile(path, "earlier\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  if (access(path.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "this user may not write a read-only file, which is then refused";
  }
  const std::error_code error = writeTwoLines(path);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(test_support::readFile(path), "first\nsecond\n");
  EXPECT_EQ(permissions(path), 0444u);
}

// Links stay links, and the regular file at the end of them is replaced in its own directory;
// anything else at the end is written in place.
TEST(WriteLines, FollowsLinksToWhatTheyFinallyName) {
  const test_support::ScratchDirectory scratch;
  const fs::path elsewhere = scratch.outside("elsewhere");
  fs::create_directory(elsewhere);
  test_support::writeFile(elsewhere / "target.txt", "earlier\n");
  fs::create_symlink(elsewhere / "middle", scratch.work() / "out.txt");
  fs::create_symlink("target.txt", elsewhere / "middle");
  ASSERT_FALSE(writeTwoLines(scratch.work() / "out.txt"));
  EXPECT_EQ(test_support::readFile(elsewhere / "target.txt"), "first\nsecond\n");
  EXPECT_EQ(fs::read_symlink(scratch.work() / "out.txt"), elsewhere / "middle");
  EXPECT_EQ(fs::read_symlink(elsewhere / "middle"), "target.txt");
  EXPECT_EQ(test_support::entriesIn(elsewhere), 2u);

  fs::create_symlink("/dev/null", scratch.work() / "device.txt");
  EXPECT_FALSE(writeTwoLines(scratch.work() / "device.txt"));
  EXPECT_EQ(fs::read_symlink(scratch.work() / "device.txt"), "/dev/null");

  fs::create_symlink("new.txt", scratch.work() / "dangling.txt");
  EXPECT_FALSE(writeTwoLines(scratch.work() / "dangling.txt"));
  EXPECT_EQ(test_support::readFile(scratch.work() / "new.txt"), "first\nsecond\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch.work() / "dangling.txt")));
}

// The kernel follows at most 40 links in one lookup, and so does a run; a loop of links is
// refused as more than that, and writes nothing.
TEST(WriteLines, FollowsAsManyLinksAsTheKernel) {
  struct Case {
    const char* name;
    int links;
    bool loop;  // the last link leads back to the first, not to a file
    std::error_code error;
  };
  const std::error_code tooMany = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  const Case cases[] = {
      {"40 links", 40, false, {}},
      {"41 links", 41, false, tooMany},
      {"a loop of two links", 2, true, tooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    if (!c.loop) {
      test_support::writeFile(scratch.work() / "target.txt", "earlier\n");
    }
    // link1 leads to link2, and so on; the last to the target, or back to link1.
    fs::path next = c.loop ? "link1" : "target.txt";
    for (int link = c.links; link > 0; --link) {
      const fs::path name = "link" + std::to_string(link);
      fs::create_symlink(next, scratch.work() / name);
      next = name;
    }
    EXPECT_EQ(writeTwoLines(scratch.work() / next), c.error);
    if (!c.loop) {
      EXPECT_EQ(test_support::readFile(scratch.work() / "target.txt"),
                c.error ? "earlier\n" : "first\nsecond\n");
    }
    EXPECT_EQ(test_support::entriesIn(scratch.work()),
              static_cast<std::size_t>(c.links) + (c.loop ? 0 : 1));
  }
}

// One object owns the hidden file and the descriptors, so a line maker that throws leaves
// nothing behind: no file and no open descriptor.
TEST(WriteLines, LeavesNothingWhenALineMakerThrows) {
  if (const std::string& why = test_support::whyNoProc(); !why.empty()) {
    GTEST_SKIP() << why << " to count the open descriptors";
  }
  const test_support::ScratchDirectory scratch;
  const fs::path path = scratch.work() / "out.txt";
  test_support::writeFile(path, "earlier\n");
  const std::size_t descriptors = test_support::entriesIn("/proc/self/fd");
  EXPECT_THROW(
      {
        (void)text_file::writeLines(path.c_str(), 2, [](std::size_t k, std::string& line) {
          if (k == 1) {
            throw std::runtime_error("no second line");
          }
          line = "first\n";
        });
      },
      std::runtime_error);
  EXPECT_EQ(test_support::entriesIn("/proc/self/fd"), descriptors);
  EXPECT_EQ(test_support::readFile(path), "earlier\n");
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

}  // namespace
