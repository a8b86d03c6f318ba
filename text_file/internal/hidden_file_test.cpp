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
#include "text_file/replace_error.h"

namespace {

namespace fs = std::filesystem;
using text_file::internal::HiddenFile;

support::Descriptor openFolder(const fs::path& path) {
  return support::Descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// What makes the file of the new content take a name of its own: in the traced run, the open of
// an unnamed file (the first open made from the folder) refused, as FUSE and NFS refuse it.
const std::vector<std::string> kNoUnnamedFile = {"-e", "inject=openat:error=EOPNOTSUPP:when=1"};

// The hidden file goes with its owner only while its name still holds it as far as the object
// knows: a file that another program put under the name stays, and so does a second name of the
// file once the file took its own, or the file put back under the hidden name by another program
// once an exchange took it out. A removal that failed is tried again as the object goes. The
// file is made under its hidden name, as where the file system makes no unnamed file.
TEST(HiddenFile, IsRemovedOnlyWhileItsNameHoldsIt) {
  struct Case {
    const char* name;
    // Done to the hidden file, under `hidden` in `folder`, before it goes.
    void (*change)(HiddenFile& file, const fs::path& hidden, const fs::path& folder);
    bool kept;                        // whether something still stands under the hidden name after
    const char* injection = nullptr;  // strace's, on the calls made from the folder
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
      {"put back under its name after an exchange took it out",
       [](HiddenFile& file, const fs::path& hidden, const fs::path& folder) {
         test_support::writeFile(folder / "out.txt", test_support::kEarlierResult);
         ASSERT_FALSE(file.exchange("out.txt"));
         fs::rename(folder / "out.txt", hidden);
       },
       true},
      {"its removal failed once",
       [](HiddenFile& file, const fs::path&, const fs::path&) {
         EXPECT_EQ(file.discard(), std::errc::io_error);
       },
       false, "inject=unlinkat:error=EIO:when=1"},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const support::Descriptor opened = test_support::openTracedFolder();
    fs::path hidden;
    {
      support::ErrorOr<HiddenFile> file = HiddenFile::create(opened.get(), "out.txt", 0644);
      ASSERT_TRUE(file) << file.error().message();
      ASSERT_FALSE(file->name().empty());
      hidden = fs::path(folder) / file->name();
      ASSERT_NO_FATAL_FAILURE(c.change(*file, hidden, folder));
    }
    EXPECT_EQ(fs::exists(hidden), c.kept);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        std::vector<std::string> options = {"-P", scratch.work().string()};
        options.insert(options.end(), kNoUnnamedFile.begin(), kNoUnnamedFile.end());
        if (c.injection != nullptr) {
          options.insert(options.end(), {"-e", c.injection});
        }
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), options));
      });
}

// Where the file system refuses renameat2's flags, a file made under its hidden name takes a free
// name by a second link, which a name that is taken refuses as atomically (kNameChanged), and
// the hidden link then goes; where it cannot, that is reported, and the hidden link goes with
// the object.
TEST(HiddenFile, TakesAFreeNameByALinkWhereTheFlagsAreRefused) {
  struct Case {
    const char* name;
    const char* removal;    // strace's injection on the removal of the hidden link, if any
    bool earlier;           // a file stands under the name
    std::error_code error;  // what taking the name gives
  };
  const Case cases[] = {
      {"a free name", nullptr, false, {}},
      {"a name that is taken", nullptr, true, text_file::ReplaceError::kNameChanged},
      {"a hidden link that cannot be removed", "inject=unlinkat:error=EIO:when=1", false,
       std::make_error_code(std::errc::io_error)},
  };
  if (test_support::tracedFolder() != nullptr) {
    const Case& c = cases[test_support::tracedCase()];
    const support::Descriptor opened = test_support::openTracedFolder();
    support::ErrorOr<HiddenFile> file = HiddenFile::create(opened.get(), "out.txt", 0644);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_FALSE(file->name().empty());
    ASSERT_EQ(write(file->fd(), "new\n", 4), 4);
    ASSERT_EQ(file->flushAndClose(), std::error_code());
    EXPECT_EQ(file->renameNoReplace("out.txt"), c.error);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        if (c.earlier) {
          test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        }
        std::vector<std::string> options = {"-P", scratch.work().string(), "-e",
                                            "inject=renameat2:error=EINVAL"};
        options.insert(options.end(), kNoUnnamedFile.begin(), kNoUnnamedFile.end());
        if (c.removal != nullptr) {
          options.insert(options.end(), {"-e", c.removal});
        }
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), options));
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"),
                  c.earlier ? test_support::kEarlierResult : "new\n");
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
      });
}

// Gives `file` its hidden name beside "out.txt", and then takes "out.txt" with `take`.
std::error_code namedThen(HiddenFile& file,
                          std::error_code (HiddenFile::*take)(const std::string& name)) {
  const std::error_code named = file.nameHidden("out.txt");
  return named ? named : (file.*take)("out.txt");
}

// Where the file system makes one, the new content is in a file of no name, which takes the
// name it is given by its one link, or, to replace a file, right before, a hidden name. After an
// exchange the hidden name holds the earlier file, which is not the object's to remove.
TEST(HiddenFile, NamesNothingUntilItTakesTheName) {
  struct Case {
    const char* name;
    bool earlier;  // a file stands under the name
    std::error_code (*take)(HiddenFile& file);
    std::error_code error;  // what taking the name gives
    std::size_t entries;    // in the folder once the object went
  };
  const Case cases[] = {
      {"a new name", false, [](HiddenFile& f) { return f.renameNoReplace("out.txt"); }, {}, 1},
      {"a new name that is taken", true, [](HiddenFile& f) { return f.renameNoReplace("out.txt"); },
       text_file::ReplaceError::kNameChanged, 1},
      {"a file, by rename",
       true,
       [](HiddenFile& f) { return namedThen(f, &HiddenFile::rename); },
       {},
       1},
      {"a file, by exchange",
       true,
       [](HiddenFile& f) { return namedThen(f, &HiddenFile::exchange); },
       {},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    if (c.earlier) {
      test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
    }
    const support::Descriptor folder = openFolder(scratch.work());
    {
      support::ErrorOr<HiddenFile> file = HiddenFile::create(folder.get(), "out.txt", 0644);
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_TRUE(file->name().empty());
      EXPECT_EQ(test_support::entriesIn(scratch.work()), c.earlier ? 1u : 0u);
      ASSERT_EQ(write(file->fd(), "new\n", 4), 4);
      ASSERT_EQ(file->flushAndClose(), std::error_code());
      EXPECT_EQ(c.take(*file), c.error);
    }
    EXPECT_EQ(test_support::entriesIn(scratch.work()), c.entries);
    EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"),
              c.error ? test_support::kEarlierResult : "new\n");
  }
}

// The random name of a file that takes a hidden name to replace a file: fewer random bytes than
// asked for are a failure, never a name made of what was in the buffer; and a name taken every
// time is given up after a bounded number of tries. The file under the name stays as it was.
TEST(HiddenFile, FailsWhenNoRandomNameCanBeMade) {
  struct Case {
    const char* name;
    const char* injection;
    std::errc error;
  };
  const Case cases[] = {
      {"a short getrandom", "inject=getrandom:retval=5", std::errc::io_error},
      {"every name taken", "inject=linkat:error=EEXIST", std::errc::file_exists},
  };
  if (test_support::tracedFolder() != nullptr) {
    const Case& c = cases[test_support::tracedCase()];
    const support::Descriptor opened = test_support::openTracedFolder();
    support::ErrorOr<HiddenFile> file = HiddenFile::create(opened.get(), "out.txt", 0644);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->nameHidden("out.txt"), std::make_error_code(c.error));
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        test_support::writeFile(scratch.work() / "out.txt", test_support::kEarlierResult);
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), {"-e", c.injection}));
        EXPECT_EQ(test_support::readFile(scratch.work() / "out.txt"), test_support::kEarlierResult);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
      });
}

}  // namespace
