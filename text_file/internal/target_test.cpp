#include "text_file/internal/target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/system_call.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"
#include "text_file/replace_error.h"

namespace {

namespace fs = std::filesystem;
using text_file::internal::findTarget;
using text_file::internal::Target;
using Kind = Target::Kind;

// A name and what it leads to. The scratch folder holds `work`, where `path` is looked up
// from, and `elsewhere` beside it.
struct Case {
  const char* name;
  void (*prepare)(const fs::path& work);
  std::string path;       // relative to `work`, unless absolute
  std::error_code error;  // or, where there is none:
  Kind kind;
  const char* folder;  // the folder of the entry found, relative to the scratch folder
  const char* entry;   // the entry found
  // Where the look-up is held open by strace, and what is done in `work` while it is held.
  const char* injection = nullptr;
  void (*whileHeld)(const fs::path& work) = nullptr;
};

// A chain of `links` links from `work`/out.txt, the last to elsewhere/real.txt.
void linkChain(const fs::path& work, int links) {
  test_support::writeFile(work / "../elsewhere/real.txt", test_support::kEarlierResult);
  for (int k = 1; k < links; ++k) {
    fs::create_symlink("link" + std::to_string(k + 1), work / ("link" + std::to_string(k)));
  }
  fs::create_symlink("../elsewhere/real.txt", work / ("link" + std::to_string(links)));
  fs::rename(work / "link1", work / "out.txt");
}

// Makes `elsewhere` beside `work`, then what `c` prepares.
void prepare(const Case& c, const test_support::ScratchDirectory& scratch) {
  fs::create_directory(scratch.work().parent_path() / "elsewhere");
  c.prepare(scratch.work());
}

// Why `target`, found for `c` in the scratch folder `root`, is not what the case expects, or ""
// where it is.
std::string mismatch(const Case& c, const fs::path& root, const support::ErrorOr<Target>& target) {
  if (!target || c.error) {
    const std::error_code error = target ? std::error_code() : target.error();
    return error == c.error ? "" : "gives \"" + error.message() + "\"";
  }
  if (target->kind != c.kind) {
    return "of kind " + std::to_string(static_cast<int>(target->kind));
  }
  if (c.kind == Kind::kInPlace) {
    return target->file.valid() ? "" : "without its file";
  }
  struct stat folder {};
  struct stat expected {};
  if (fstat(target->folder.get(), &folder) != 0 ||
      stat((root / c.folder).c_str(), &expected) != 0 ||
      !text_file::internal::sameFile(folder, expected)) {
    return "in another folder than " + std::string(c.folder);
  }
  return target->name == c.entry ? "" : "under the name " + target->name;
}

// Why the target found for `c` in `scratch` is not what the case expects, or "" where it is;
// `mountAll`, where given, mounts what the case needs once it is prepared, or says why not.
std::string mismatch(const Case& c, const test_support::ScratchDirectory& scratch,
                     std::string (*mountAll)(const fs::path& work) = nullptr) {
  prepare(c, scratch);
  if (mountAll != nullptr) {
    if (std::string why = mountAll(scratch.work()); !why.empty()) {
      return why;
    }
  }
  const fs::path path = scratch.work() / c.path;
  return mismatch(c, scratch.work().parent_path(), findTarget(path.c_str()));
}

// A FIFO's open for writing waits for a reader: this one, while the case runs.
support::Descriptor fifoReader;

void nothing(const fs::path&) {}
void regularFile(const fs::path& work) {
  test_support::writeFile(work / "out.txt", test_support::kEarlierResult);
}
void oneLink(const fs::path& work) { linkChain(work, 1); }
void fortyLinks(const fs::path& work) { linkChain(work, 40); }

// The rows that are found the same way with /proc and without it, then `more`.
std::vector<Case> foundWithOrWithoutProcAnd(std::initializer_list<Case> more) {
  std::vector<Case> cases = {
      {"a regular file", regularFile, "out.txt", {}, Kind::kFile, "work", "out.txt"},
      {"a link to a file elsewhere", oneLink, "out.txt", {}, Kind::kFile, "elsewhere", "real.txt"},
      {"as many links as the kernel follows",
       fortyLinks,
       "out.txt",
       {},
       Kind::kFile,
       "elsewhere",
       "real.txt"},
  };
  cases.insert(cases.end(), more);
  return cases;
}

// What a write to a name goes to: a new name or a file to replace, in the folder of the entry
// that holds it at the end of the links, or a file written in place where no entry could be
// renamed over; or the kernel's reason, as the shell's `>` gets it.
TEST(FindTarget, FindsWhereAWriteGoes) {
  const std::vector<Case> cases = foundWithOrWithoutProcAnd({
      {"a new name", nothing, "out.txt", {}, Kind::kNewName, "work", "out.txt"},
      {"one link more", [](const fs::path& work) { linkChain(work, 41); }, "out.txt",
       std::make_error_code(std::errc::too_many_symbolic_link_levels), Kind::kFile, "", ""},
      {"a link to a new name elsewhere, which the open makes",
       [](const fs::path& work) { fs::create_symlink("../elsewhere/real.txt", work / "out.txt"); },
       "out.txt",
       {},
       Kind::kFile,
       "elsewhere",
       "real.txt"},
      {"a FIFO",
       [](const fs::path& work) {
         mkfifo((work / "out.txt").c_str(), 0644);
         fifoReader = support::Descriptor(open((work / "out.txt").c_str(), O_RDONLY | O_NONBLOCK));
       },
       "out.txt",
       {},
       Kind::kInPlace,
       "",
       ""},
      {"a device", nothing, "/dev/null", {}, Kind::kInPlace, "", ""},
      {"a folder's name ending in /",
       [](const fs::path& work) { fs::create_directory(work / "out"); }, "out/",
       std::make_error_code(std::errc::is_a_directory), Kind::kFile, "", ""},
      {"a file's name ending in /", regularFile, "out.txt/",
       std::make_error_code(std::errc::is_a_directory), Kind::kFile, "", ""},
      {"a missing name ending in /", nothing, "out.txt/",
       std::make_error_code(std::errc::is_a_directory), Kind::kFile, "", ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    EXPECT_EQ(mismatch(c, scratch), "");
    fifoReader = support::Descriptor();
  }
}

// In a mount namespace of this process's own, whose mounts go with it: gives why it cannot.
std::string inMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    return "unshare: " + support::lastError().message();
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "mount: " + support::lastError().message();
  }
  return "";
}

// Walks `cases` in a process of its own, after `mountAll` in a mount namespace of its own, and
// dies with status 0 where every case finds what it expects, or prints which did not.
void expectInMountNamespace(const Case* cases, std::size_t count,
                            std::string (*mountAll)(const fs::path& work)) {
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    EXPECT_EXIT(
        {
          std::string why = inMountNamespace();
          if (why.empty()) {
            why = mismatch(c, scratch, mountAll);
          }
          std::fputs(why.c_str(), stderr);
          _exit(why.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
  }
}

// A file bound over its entry cannot be renamed over: it is written in place.
TEST(FindTargetDeathTest, WritesInPlaceAFileBoundOverItsEntry) {
  const Case cases[] = {
      {"a file bound over another", regularFile, "out.txt", {}, Kind::kInPlace, "", ""},
      {"a link to a file bound over another",
       [](const fs::path& work) { linkChain(work, 1); },
       "out.txt",
       {},
       Kind::kInPlace,
       "",
       ""},
  };
  expectInMountNamespace(cases, std::size(cases), [](const fs::path& work) -> std::string {
    test_support::writeFile(work / "../bound.txt", test_support::kEarlierResult);
    const fs::path over = fs::exists(work / "../elsewhere/real.txt")
                              ? work / "../elsewhere/real.txt"
                              : work / "out.txt";
    if (mount((work / "../bound.txt").c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "mount --bind: " + support::lastError().message();
    }
    return "";
  });
}

// Without /proc, where the links lead is found by walking them one at a time, as the kernel
// does: as many as it follows, relative or absolute, each from its own folder.
TEST(FindTargetDeathTest, WalksTheLinksWithoutProc) {
  const std::vector<Case> cases = foundWithOrWithoutProcAnd({
      {"an absolute link",
       [](const fs::path& work) {
         test_support::writeFile(work / "../elsewhere/real.txt", test_support::kEarlierResult);
         fs::create_symlink(fs::absolute(work / "../elsewhere/real.txt"), work / "out.txt");
       },
       "out.txt",
       {},
       Kind::kFile,
       "elsewhere",
       "real.txt"},
      {"a link through a link to a folder",
       [](const fs::path& work) {
         test_support::writeFile(work / "../elsewhere/real.txt", test_support::kEarlierResult);
         fs::create_directory_symlink("../elsewhere", work / "there");
         fs::create_symlink("there/real.txt", work / "out.txt");
       },
       "out.txt",
       {},
       Kind::kFile,
       "elsewhere",
       "real.txt"},
  });
  expectInMountNamespace(cases.data(), cases.size(), [](const fs::path&) -> std::string {
    if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      return "mount -t tmpfs none /proc: " + support::lastError().message();
    }
    return "";
  });
}

// Another file put under the name.
void replaceByAnother(const fs::path& work) {
  test_support::writeFile(work / "other", "theirs\n");
  fs::rename(work / "other", work / "out.txt");
}

// The folder the link leads into made a file.
void folderMadeAFile(const fs::path& work) {
  fs::rename(work / "../elsewhere", work / "../moved");
  test_support::writeFile(work / "../elsewhere", "theirs\n");
}

// What changes between the look at the entry and the open of what it holds, or between the open
// and the walk of the links to the file it opened, held open by strace at the open that follows
// the window: a file that is not the one looked at is a changed name, which the caller looks
// up again; a link that no longer leads to the opened file, because a folder on its way is now a
// file (ENOTDIR), leaves no entry to replace, and the file the kernel opened is written in place.
TEST(FindTarget, SettlesWhatChangedBetweenTheLookAndTheOpen) {
  const Case cases[] = {
      {"another file, between the look and the open", regularFile, "out.txt",
       make_error_code(text_file::ReplaceError::kNameChanged), Kind::kFile, "", "",
       "inject=openat:delay_enter=1000000:when=1", replaceByAnother},
      {"a folder on the link's way made a file, between the open and the walk",
       oneLink,
       "out.txt",
       {},
       Kind::kInPlace,
       "",
       "",
       "inject=openat:delay_enter=1000000:when=2",
       folderMadeAFile},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const fs::path work(folder);
    const Case& c = cases[test_support::tracedCase()];
    const pid_t run = gettid();
    std::thread other([&c, &work, run] {
      test_support::waitUntilHeldAt(run, SYS_openat);
      c.whileHeld(work);
    });
    const support::ErrorOr<Target> target = findTarget((work / c.path).c_str());
    other.join();
    EXPECT_EQ(mismatch(c, work.parent_path(), target), "");
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        prepare(c, scratch);
        // `-P` selects the calls made from the folder: the open of the name, then the walk's.
        EXPECT_TRUE(test_support::passesUnderStrace(
            scratch.work(), {"-P", scratch.work().string(), "-e", c.injection}));
      });
}

}  // namespace
