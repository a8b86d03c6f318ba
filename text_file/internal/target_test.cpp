#include "text_file/internal/target.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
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
#include "test_support/other_users.h"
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
    return target->earlier.valid() ? "" : "without its file";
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

// What a case holds open while it runs: the reader that a FIFO's open for writing waits for, a
// file removed since it was opened.
support::Descriptor heldOpen;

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
         heldOpen = support::Descriptor(open((work / "out.txt").c_str(), O_RDONLY | O_NONBLOCK));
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
    heldOpen = support::Descriptor();
  }
}

// A file that no entry holds any more, reached through a link into /proc/self/fd, as /dev/stdout
// leads to the file of a `>` that was removed since, is written in place as `>` writes it, with
// no look through the folders for where it stood. The kernel names such a file by its last path
// and " (deleted)", here a name longer than a folder takes.
TEST(FindTarget, WritesInPlaceAFileThatNoEntryHolds) {
  if (const std::string& why = test_support::whyNoProc(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Case c = {"a removed file",
                  [](const fs::path& work) {
                    const fs::path removed = work / ("../elsewhere/" + std::string(250, 'x'));
                    test_support::writeFile(removed, test_support::kEarlierResult);
                    heldOpen = support::Descriptor(open(removed.c_str(), O_RDWR | O_CLOEXEC));
                    fs::remove(removed);
                    fs::create_symlink("/proc/self/fd/" + std::to_string(heldOpen.get()),
                                       work / "out.txt");
                  },
                  "out.txt",
                  {},
                  Kind::kInPlace,
                  "",
                  ""};
  const test_support::ScratchDirectory scratch;
  EXPECT_EQ(mismatch(c, scratch), "");
  heldOpen = support::Descriptor();
}

// Who looks for a name in a sticky folder.
enum class Who {
  kRoot,
  kRootWithoutFowner,  // as a service that runs without CAP_FOWNER
  kUser,               // test_support::kUser, of test_support::kGroup
};

// Becomes `who`; gives why not, or "".
std::string become(Who who) {
  if (who == Who::kUser) {
    return setresgid(test_support::kGroup, test_support::kGroup, test_support::kGroup) == 0 &&
                   setgroups(0, nullptr) == 0 &&
                   setresuid(test_support::kUser, test_support::kUser, test_support::kUser) == 0
               ? ""
               : "cannot play the user: " + support::lastError().message();
  }
  if (who == Who::kRootWithoutFowner) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
      return "capget: " + support::lastError().message();
    }
    data[CAP_FOWNER / 32].effective &= ~(1U << (CAP_FOWNER % 32));
    if (syscall(SYS_capset, &header, data) != 0) {
      return "capset: " + support::lastError().message();
    }
  }
  return "";
}

// In a sticky folder that this user may write, the kernel lets only the file's owner, the
// folder's owner and CAP_FOWNER rename over a file: only another user's file in another user's
// folder, for one without CAP_FOWNER, is refused before anything is made. A new name is anyone's
// to take. Where capget fails, CAP_FOWNER is not known to be missing, and nothing is refused.
// The folders not open to all keep the kernel's protection of regular files in shared folders
// (fs.protected_regular) from refusing the open first.
TEST(FindTarget, RefusesOnlyAFileThatTheStickyFolderKeepsFromThisUser) {
  struct StickyCase {
    const char* name;
    Who who;
    uid_t folderOwner;
    mode_t folderBits;
    uid_t fileOwner;                   // of the file under the name, or kNoFile
    std::vector<std::string> options;  // strace's, for the look
    std::error_code error;             // or, where there is none:
    Kind kind;
  };
  constexpr auto kNoFile = static_cast<uid_t>(-1);
  using test_support::kOtherUser;
  using test_support::kUser;
  const StickyCase cases[] = {
      {"a user's file in another's folder, for root without CAP_FOWNER",
       Who::kRootWithoutFowner,
       kOtherUser,
       01755,
       kUser,
       {},
       make_error_code(text_file::ReplaceError::kStickyFolder),
       Kind::kFile},
      {"one's own file in another user's folder",
       Who::kUser,
       kOtherUser,
       01777,
       kUser,
       {},
       {},
       Kind::kFile},
      {"another user's file in one's own folder",
       Who::kUser,
       kUser,
       01755,
       kOtherUser,
       {},
       {},
       Kind::kFile},
      {"a new name in another user's folder",
       Who::kUser,
       kOtherUser,
       01777,
       kNoFile,
       {},
       {},
       Kind::kNewName},
      {"a user's file in another's folder, for root, where capget fails",
       Who::kRoot,
       kOtherUser,
       01755,
       kUser,
       {"-e", "inject=capget:error=EPERM"},
       {},
       Kind::kFile},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const fs::path work(folder);
    const StickyCase& c = cases[test_support::tracedCase()];
    ASSERT_EQ(become(c.who), "");
    const Case found = {c.name, nothing, "out.txt", c.error, c.kind, "work", "out.txt"};
    EXPECT_EQ(mismatch(found, work.parent_path(), findTarget((work / "out.txt").c_str())), "");
    return;
  }
  SKIP_UNLESS_ROOT();
  test_support::forEachMarkedCase(
      cases, [](const StickyCase& c, const test_support::ScratchDirectory& scratch) {
        test_support::openToOtherUsers(scratch);
        const fs::path file = scratch.work() / "out.txt";
        if (c.fileOwner != kNoFile) {
          test_support::writeFile(file, test_support::kEarlierResult);
          ASSERT_EQ(chown(file.c_str(), c.fileOwner, test_support::kGroup), 0);
          ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        }
        ASSERT_EQ(chown(scratch.work().c_str(), c.folderOwner, test_support::kGroup), 0);
        ASSERT_EQ(chmod(scratch.work().c_str(), c.folderBits), 0);
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), c.options));
      });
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
