#include "text_file/internal/hidden_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/system_call.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"

namespace {

namespace fs = std::filesystem;
using text_file::internal::HiddenFile;

support::Descriptor openFolder(const fs::path& path) {
  return support::Descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The hidden file goes with its owner only while its name still holds it: a file that another
// program put under the name stays, and so does a second name of the file once the file took
// its own.
TEST(HiddenFile, IsRemovedOnlyWhileItsNameHoldsIt) {
  struct Case {
    const char* name;
    // Done to the hidden file, under `hidden` in `folder`, before it goes.
    void (*change)(HiddenFile& file, const fs::path& hidden, const fs::path& folder);
    bool kept;  // whether something still stands under the hidden name after
  };
  const Case cases[] = {
      {"left as it was", [](HiddenFile&, const fs::path&, const fs::path&) {}, false},
      {"another file put under its name",
       [](HiddenFile&, const fs::path& hidden, const fs::path& folder) {
         test_support::writeFile(folder / "other", "theirs\n");
         fs::rename(folder / "other", hidden);
       },
       true},
      {"linked under its name again after it took the name",
       [](HiddenFile& file, const fs::path& hidden, const fs::path& folder) {
         ASSERT_FALSE(file.rename("out.txt"));
         fs::create_hard_link(folder / "out.txt", hidden);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const support::Descriptor folder = openFolder(scratch.work());
    fs::path hidden;
    {
      support::ErrorOr<HiddenFile> file = HiddenFile::create(folder.get(), "out.txt", 0644);
      ASSERT_TRUE(file) << file.error().message();
      hidden = scratch.work() / file->name();
      ASSERT_NO_FATAL_FAILURE(c.change(*file, hidden, scratch.work()));
    }
    EXPECT_EQ(fs::exists(hidden), c.kept);
  }
}

// The random name: fewer random bytes than asked for are a failure, never a name made of what
// was in the buffer; and a name taken every time is given up after a bounded number of tries.
TEST(HiddenFile, FailsWhenNoRandomNameCanBeMade) {
  if (const char* folder = test_support::tracedFolder()) {
    const support::Descriptor opened = test_support::openTracedFolder();
    const std::string expected =
        test_support::readFile(fs::path(folder).parent_path() / "expected");
    const support::ErrorOr<HiddenFile> file = HiddenFile::create(opened.get(), "out.txt", 0644);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), expected);
    return;
  }
  struct Case {
    const char* name;
    bool onTheFolder;  // only the calls made from the folder are failed (`-P`)
    const char* injection;
    std::errc error;
  };
  const Case cases[] = {
      {"a short getrandom", false, "inject=getrandom:retval=5", std::errc::io_error},
      {"every name taken", true, "inject=openat:error=EEXIST", std::errc::file_exists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    test_support::writeFile(scratch.outside("expected"), std::make_error_code(c.error).message());
    std::vector<std::string> options = {"-e", c.injection};
    if (c.onTheFolder) {
      options.insert(options.end(), {"-P", scratch.work().string()});
    }
    EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), options));
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 0u);
  }
}

}  // namespace
