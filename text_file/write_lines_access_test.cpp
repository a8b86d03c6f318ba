// Who may use the file a run of line_writer leaves, and who may replace it: as the shell's `>`
// would for the same user, with the kernel deciding what may be written, and a replaced file
// keeping its owner, group, bits and ACL, or the run refused with the reason where the new file
// could not keep them. Other users are played with setpriv, which takes root, and run a copy of
// line_writer that any user may run: where that cannot be done these tests are skipped, as are
// those that need a namespace the system refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/io_faults.h"
#include "test_support/other_users.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"
#include "text_file/line_writer_testing.h"

namespace {

namespace fs = std::filesystem;

using line_writer_testing::kFiles;
using line_writer_testing::kName;
using line_writer_testing::kWritten;
using line_writer_testing::refusal;
using line_writer_testing::runIsolated;
using test_support::kGroup;
using test_support::kOtherGroup;
using test_support::kOtherUser;
using test_support::kUser;
using test_support::Ownership;
using test_support::User;

// Hides from the run what it reads of /proc, the maps of its user namespace and its open files,
// when run by runIsolated: an empty file system over /proc/<pid>/fd, an empty file over each
// map. The sanitizers need the rest of /proc.
const char* const kHideProc =
    "mount -t tmpfs none /proc/$$/fd && ! test -e /proc/self/fd/0"
    " && mount --bind /dev/null /proc/$$/uid_map && test -c /proc/self/uid_map"
    " && mount --bind /dev/null /proc/$$/gid_map && test -c /proc/self/gid_map";

// The reason a run gives where the new file cannot keep the file's group.
const char* const kGroupNotKept =
    "The file's group, which this user is not in, cannot be kept; write elsewhere, or ask its "
    "owner to remove it or to change its group";

// Expects `run` to have written the whole file to `file`, where `err` is empty, or else
// to have been refused with the reason `err`, leaving the earlier result there.
void expectWroteOrRefused(const test_support::RunResult& run, const fs::path& file,
                          const std::string& err) {
  if (err.empty()) {
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(test_support::readFile(file), kWritten);
  } else {
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.err, refusal(err));
    ASSERT_EQ(test_support::readFile(file), test_support::kEarlierResult);
  }
}

// Why kHideProc cannot hide /proc here, or "" where it can; asked once.
const std::string& whyProcCannotBeHidden() {
  static const std::string why = [] {
    const test_support::ScratchDirectory probe;
    const test_support::RunResult hidden = test_support::runCommand(
        {SUITE_UNSHARE, "--mount", "/bin/sh", "-c", std::string(kHideProc) + " && exec true"},
        probe);
    return hidden.status == 0 ? std::string() : hidden.err;
  }();
  return why;
}

TEST(WriteLinesAccess, KeepsWhoMayUseAReplacedFile) {
  SKIP_UNLESS_ROOT();
  const User owner = {kUser, kGroup, {kGroup}};
  struct Case {
    const char* name;
    Ownership earlier;
    std::optional<User> runner;  // root when empty
    std::string err;             // the reason, when the run is refused
    Ownership after;
    bool withoutProc = false;  // run by root with kHideProc, as in a chroot without /proc
  };
  const Case cases[] = {
      {"root keeps another user's owner and group",
       {kUser, kGroup, 0640},
       {},
       "",
       {kUser, kGroup, 0640}},
      {"root keeps set-group-ID", {kUser, kGroup, 02755}, {}, "", {kUser, kGroup, 02755}},
      {"root keeps set-user-ID", {kUser, kGroup, 04755}, {}, "", {kUser, kGroup, 04755}},
      {"a user may not replace their read-only file",
       {kUser, kGroup, 0444},
       owner,
       "Permission denied",
       {kUser, kGroup, 0444}},
      {"a user who may write another's file becomes its owner without its set-ID bits",
       {kOtherUser, kGroup, 06775},
       owner,
       "",
       {kUser, kGroup, 0775}},
      {"a group the user is outside cannot be kept",
       {kUser, kOtherGroup, 0644},
       owner,
       kGroupNotKept,
       {kUser, kOtherGroup, 0644}},
      // 65534 is the kernel's overflow id too, but without the maps nothing says that this user
      // namespace is one that maps fewer ids, so it is the id it says; fchown would tell.
      {"root keeps nobody and nogroup without /proc",
       {65534, 65534, 0644},
       {},
       "",
       {65534, 65534, 0644},
       true},
      {"root keeps the owner 65534 and set-user-ID without /proc",
       {65534, 0, 04644},
       {},
       "",
       {65534, 0, 04644},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows with /proc have run by now.
    if (const std::string& why = whyProcCannotBeHidden(); c.withoutProc && !why.empty()) {
      GTEST_SKIP() << "the rows without /proc need unshare --mount and mount, which fail here: "
                   << why;
    }
    const test_support::ScratchDirectory scratch;
    test_support::openToOtherUsers(scratch);
    fs::permissions(scratch.work(), fs::perms(0777));  // anyone may make a file in it
    const fs::path file = scratch.work() / kName;
    test_support::writeFile(file, test_support::kEarlierResult);
    ASSERT_EQ(chown(file.c_str(), c.earlier.uid, c.earlier.gid), 0);
    ASSERT_EQ(chmod(file.c_str(), c.earlier.mode), 0);
    const test_support::RunResult run =
        c.withoutProc ? runIsolated(scratch, kHideProc)
                      : test_support::runAs(c.runner, scratch,
                                            {test_support::runnableByAnyone(LINE_WRITER_PATH)});
    ASSERT_NO_FATAL_FAILURE(expectWroteOrRefused(run, file, c.err));
    test_support::expectOwnership(file, c.after);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// An access ACL comes back as it was, and a directory's default ACL, which the new file takes
// from its directory, does not widen a file that had none.
TEST(WriteLinesAccess, KeepsTheAclOfAReplacedFile) {
  if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0) {
    GTEST_SKIP() << "setfacl and getfacl (Debian's acl) are not installed";
  }
  struct Case {
    const char* name;
    const char* setup;  // run in the work directory before the program
  };
  const Case cases[] = {
      {"an entry for another user", "setfacl -m u:nobody:r line_writer_out.txt"},
      {"a default ACL of the directory", "setfacl -d -m u:nobody:rw ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path file = scratch.work() / kName;
    test_support::writeFile(file, test_support::kEarlierResult);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const test_support::RunResult setup = test_support::runShell(c.setup, scratch);
    ASSERT_EQ(setup.status, 0) << setup.err;
    const std::string show = std::string("getfacl ") + kName;
    const test_support::RunResult before = test_support::runShell(show, scratch);
    ASSERT_EQ(before.status, 0) << before.err;
    const Ownership earlier = test_support::ownershipOf(file);

    const test_support::RunResult run = test_support::runProgram(LINE_WRITER_PATH, scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(file), kWritten);
    EXPECT_EQ(test_support::runShell(show, scratch).out, before.out);
    test_support::expectOwnership(file, earlier);
  }
}

// The calls that open the file or its hidden stand-in, in a run under strace.
std::vector<std::string> opensIn(const test_support::ScratchDirectory& scratch) {
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTraced(LINE_WRITER_PATH, scratch, trace, {});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> opens;
  for (const test_support::TracedCall& call :
       test_support::callsOnFiles(test_support::readFile(trace), kFiles)) {
    if (call.name == "openat") {
      opens.push_back(call.line.substr(0, call.line.find(" = ")));
    }
  }
  return opens;
}

// The new file is made with no name, so that nothing already there can be written through, and
// stays private until it takes the earlier file's bits. A new name is not opened at all; an
// earlier file is opened as the shell's `>` opens it, O_CREAT and all, so that the kernel applies
// the same rules, but it is never truncated.
TEST(WriteLinesAccess, MakesTheHiddenFileExclusivelyAndTruncatesNothing) {
  const test_support::ScratchDirectory fresh;
  const std::vector<std::string> created = opensIn(fresh);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].find("\".\", O_WRONLY|O_CLOEXEC|O_TMPFILE, 0666"), std::string::npos)
      << created[0];

  const test_support::ScratchDirectory over;
  test_support::writeFile(over.work() / kName, test_support::kEarlierResult);
  const std::vector<std::string> replaced = opensIn(over);
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_NE(
      replaced[0].find('"' + std::string(kName) + "\", O_WRONLY|O_CREAT|O_NOCTTY|O_CLOEXEC, 0666"),
      std::string::npos)
      << replaced[0];
  EXPECT_NE(replaced[1].find("\".\", O_WRONLY|O_CLOEXEC|O_TMPFILE, 0600"), std::string::npos)
      << replaced[1];
  for (const std::string& open : replaced) {
    EXPECT_EQ(open.find("O_TRUNC"), std::string::npos) << open;
  }
}

// A folder this user may enter but not list is flushed with the whole system.
TEST(WriteLinesAccess, ReplacesAFileInAFolderTheUserMayNotList) {
  SKIP_UNLESS_ROOT();
  const test_support::ScratchDirectory unlisted;
  test_support::openToOtherUsers(unlisted);
  test_support::writeFile(unlisted.work() / kName, test_support::kEarlierResult);
  ASSERT_EQ(chown(unlisted.work().c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chown((unlisted.work() / kName).c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(unlisted.work().c_str(), 0333), 0);
  const test_support::RunResult run = test_support::runAs(
      User{kUser, kGroup, {}}, unlisted, {test_support::runnableByAnyone(LINE_WRITER_PATH)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(unlisted.work() / kName), kWritten);
  EXPECT_EQ(test_support::entriesIn(unlisted.work()), 1u);
}

// Runs `command` in `scratch` as `user`, or, where there is none, as root of a user namespace that
// maps root alone.
test_support::RunResult runAsUserOrNamespaceRoot(const std::optional<User>& user,
                                                 const test_support::ScratchDirectory& scratch,
                                                 std::vector<std::string> command) {
  if (user) {
    return test_support::runAs(user, scratch, command);
  }
  command.insert(command.begin(), {SUITE_UNSHARE, "--user", "--map-root-user"});
  return test_support::runAs(std::nullopt, scratch, command);
}

// Puts the earlier file in `scratch`, open to other users, owned by `owner` and `group`, with
// mode 0666.
void holdAFileOthersMayWrite(const test_support::ScratchDirectory& scratch, uid_t owner,
                             gid_t group) {
  test_support::openToOtherUsers(scratch);
  const fs::path file = scratch.work() / kName;
  test_support::writeFile(file, test_support::kEarlierResult);
  ASSERT_EQ(chown(file.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
}

// A file the user may write, as `>` shows, that cannot be replaced: the message says why, and
// everything is left as it was. In a folder that takes no new file, only the new file beside it
// was refused; in a sticky folder only a file's owner, the folder's and root may rename the
// file, which another user may write but not replace. That refusal comes before the group is
// looked at: a file of root's group, which this user is not in, fails for the folder, not for
// the group; in a folder that is not sticky, another user's file of a group this user is not in
// fails for the group. Root of a user namespace that maps root alone holds CAP_FOWNER only over
// what the namespace can name, so the same refusal is its reason, before the file's group, which
// it cannot name either.
TEST(WriteLinesAccess, SaysWhyAFileItMayWriteCannotBeReplaced) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* name;
    uid_t fileOwner;
    gid_t fileGroup;
    uid_t folderOwner;
    mode_t folderBits;
    const char* reason;
    bool namespaceRoot = false;  // run as root of a user namespace, else as the user
  };
  const char* const sticky =
      "Another user's file in a sticky folder cannot be replaced; write elsewhere, or ask its "
      "owner to remove it";
  const Case cases[] = {
      {"a folder that takes no new file", kUser, kGroup, kUser, 0555,
       "Permission denied to create a new file in its folder"},
      {"another user's file in a sticky folder", kOtherUser, kGroup, 0, 01777, sticky},
      {"root's file of root's group in a sticky folder", 0, 0, 0, 01777, sticky},
      // Were the file gone, this user could still make none there: the folder is the reason.
      {"another user's file in a sticky folder that takes no new file", kOtherUser, kGroup, 0,
       01755, "Permission denied to create a new file in its folder"},
      {"another user's file in a user's sticky folder, for root of a user namespace", kOtherUser,
       kOtherGroup, kUser, 01777, sticky, true},
      // Not sticky: the folder lets the file be replaced, but not with its group.
      {"another user's file of a group this user is outside, in a folder anyone may write",
       kOtherUser, kOtherGroup, 0, 0777, kGroupNotKept},
  };
  const User user = {kUser, kGroup, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows before have run by now.
    if (const std::string& why = test_support::whyNoUserNamespace();
        c.namespaceRoot && !why.empty()) {
      GTEST_SKIP() << why;
    }
    const test_support::ScratchDirectory scratch;
    // Runs `command` as the row runs line_writer.
    const auto runHere = [&](const std::vector<std::string>& command) {
      return runAsUserOrNamespaceRoot(c.namespaceRoot ? std::nullopt : std::optional(user), scratch,
                                      command);
    };
    const fs::path file = scratch.work() / kName;
    ASSERT_NO_FATAL_FAILURE(holdAFileOthersMayWrite(scratch, c.fileOwner, c.fileGroup));
    ASSERT_EQ(chown(scratch.work().c_str(), c.folderOwner, kGroup), 0);
    ASSERT_EQ(chmod(scratch.work().c_str(), c.folderBits), 0);
    // Where the kernel protects regular files in shared folders (fs.protected_regular), `>` may
    // not open another user's file in a sticky folder that anyone may write, and the run fails
    // as `>` does.
    const bool shellMay = runHere({"/bin/sh", "-c", "echo x >>\"$0\"", kName}).status == 0;
    EXPECT_TRUE(shellMay || (c.folderBits & 0002) != 0) << "the shell may not write the file";
    if (shellMay) {
      test_support::writeFile(file, test_support::kEarlierResult);
    }
    const test_support::RunResult run = runHere({test_support::runnableByAnyone(LINE_WRITER_PATH)});
    ASSERT_EQ(chmod(scratch.work().c_str(), 0755), 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, refusal(shellMay ? c.reason : "Permission denied"));
    EXPECT_EQ(test_support::readFile(file), test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// In a user namespace that maps ids 0 and 65534, the kernel's overflow id, an owner or group
// the namespace cannot name reads as 65534 too: it is one the run cannot keep, never given to the
// namespace's own 65534. An owner becomes the run's; a group fails the run.
TEST(WriteLinesAccess, KeepsNoOwnerOrGroupThatTheUserNamespaceCannotName) {
  SKIP_UNLESS_ROOT();
  if (const std::string& why = test_support::whyNoUserNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    gid_t group;
    const char* err;  // the reason the run fails, or null when it writes
    Ownership after;
  };
  const Case cases[] = {
      {"an owner it cannot name", 0, nullptr, {0, 0, 0666}},
      {"a group it cannot name", kGroup, kGroupNotKept, {kUser, kGroup, 06666}},
  };
  const std::string kMaps = "0 0 1\n65534 65534 1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path file = scratch.work() / kName;
    test_support::writeFile(file, test_support::kEarlierResult);
    ASSERT_EQ(chown(file.c_str(), kUser, c.group), 0);
    ASSERT_EQ(chmod(file.c_str(), 06666), 0);
    // The maps are written from outside, each in one write, once the namespace is made and
    // before the run starts.
    const pid_t child = test_support::startCommand(
        {SUITE_UNSHARE, "--user", "/bin/sh", "-c",
         "while [ ! -e ../go ]; do sleep 0.01; done; exec \"$0\"", LINE_WRITER_PATH},
        scratch);
    const std::string proc = "/proc/" + std::to_string(child) + "/";
    for (int poll = 0; poll < 10000 && !test_support::readFile(proc + "uid_map").empty(); ++poll) {
      usleep(1000);
    }
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"uid_map", kMaps},
                                     {"setgroups", "deny\n"},
                                     {"gid_map", kMaps}}) {
      const int map = open((proc + name).c_str(), O_WRONLY);
      EXPECT_EQ(write(map, text.data(), text.size()), static_cast<ssize_t>(text.size())) << name;
      close(map);
    }
    test_support::writeFile(scratch.outside("go"), "");
    const test_support::RunResult run = test_support::finishCommand(child, scratch);
    ASSERT_NO_FATAL_FAILURE(expectWroteOrRefused(run, file, c.err == nullptr ? "" : c.err));
    test_support::expectOwnership(file, c.after);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

}  // namespace
