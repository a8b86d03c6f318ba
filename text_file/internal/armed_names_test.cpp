#include "text_file/internal/armed_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/system_call.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"

namespace {

namespace fs = std::filesystem;
using text_file::internal::ArmedName;
using text_file::internal::removeArmedNames;

// The folder of the scratch directory, open as the layers above hold it.
support::Descriptor openFolder(const test_support::ScratchDirectory& scratch) {
  return support::Descriptor(open(scratch.work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Writes `name` in the scratch folder and arms it for the file it holds now.
ArmedName armed(int folder, const fs::path& path) {
  test_support::writeFile(path, "run's\n");
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  support::ErrorOr<ArmedName> entry =
      ArmedName::arm(folder, path.filename().string(), status.st_dev, status.st_ino);
  EXPECT_TRUE(entry) << entry.error().message();
  return std::move(*entry);
}

// The cleanup that a signal runs removes an armed name only while it still holds the file it
// was armed for: a name that another program took for a file of its own is spared.
TEST(ArmedNames, CleanupRemovesANameOnlyWhileItHoldsTheRunsFile) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& path);  // done to the armed name before the cleanup
    bool removed;
  };
  const Case cases[] = {
      {"still the run's file", [](const fs::path&) {}, true},
      {"another file renamed over it",
       [](const fs::path& path) {
         test_support::writeFile(path.string() + ".other", "theirs\n");
         fs::rename(path.string() + ".other", path);
       },
       false},
      {"a link to the run's file in its place",
       [](const fs::path& path) {
         fs::rename(path, path.string() + ".moved");
         fs::create_symlink(path.filename().string() + ".moved", path);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const support::Descriptor folder = openFolder(scratch);
    const fs::path path = scratch.work() / ".out.txt.hidden";
    const ArmedName entry = armed(folder.get(), path);
    c.change(path);
    const fs::file_status before = fs::symlink_status(path);
    removeArmedNames();
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(fs::symlink_status(path).type(), before.type());
    }
  }
}

// What the cleanup leaves, by what became of the entry before it runs: an entry given up
// stops the cleanup from touching its name, and a slot given up and taken again holds only the
// new name, however much longer the one before was.
TEST(ArmedNames, CleanupSeesOnlyTheEntriesArmedNow) {
  const test_support::ScratchDirectory scratch;
  const support::Descriptor folder = openFolder(scratch);
  const fs::path longer = scratch.work() / "abcdef";
  const fs::path shorter = scratch.work() / "xyz";
  {
    ArmedName before = armed(folder.get(), longer);
    before.disarm();
    removeArmedNames();
    EXPECT_TRUE(fs::exists(longer));
  }
  // Where the slot kept the longer name's tail, the cleanup would look for "xyzdef".
  const ArmedName reused = armed(folder.get(), shorter);
  test_support::writeFile(scratch.work() / "xyzdef", "theirs\n");
  removeArmedNames();
  EXPECT_FALSE(fs::exists(shorter));
  EXPECT_TRUE(fs::exists(longer));
  EXPECT_TRUE(fs::exists(scratch.work() / "xyzdef"));
}

// A signal that comes while a file is made is held until the file is armed, so that the cleanup
// finds it: strace sends SIGTERM as the run enters the open that makes the file.
TEST(ArmedNames, NoSignalFindsAFileMadeAndNotArmed) {
  if (test_support::tracedFolder() != nullptr) {
    const support::Descriptor folder = test_support::openTracedFolder();
    const support::ErrorOr<text_file::internal::ArmedFile> made =
        text_file::internal::makeArmedFile(folder.get(), ".out.txt.hidden", O_WRONLY, 0644);
    EXPECT_TRUE(made);
    return;
  }
  const test_support::ScratchDirectory scratch;
  const test_support::RunResult run = test_support::runUnderStrace(
      scratch.work(), {"-P", scratch.work().string(), "-e", "inject=openat:signal=TERM:when=1"});
  EXPECT_EQ(run.signal, SIGTERM) << run.out << run.err;
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 0u);
}

}  // namespace
