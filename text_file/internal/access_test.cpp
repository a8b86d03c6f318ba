#include "text_file/internal/access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/system_call.h"
#include "test_support/other_users.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"
#include "test_support/traced_rerun.h"
#include "text_file/replace_error.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// An ACL as the kernel stores it in its attribute: version 2, then entries of tag, permissions
// and id, in the order of their tags. `users` named users get read access; the mask and the
// group get `group`.
std::string aclOf(int users, std::uint16_t group) {
  std::string acl;
  const auto put = [&acl](std::uint32_t value, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
      acl.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
    }
  };
  const auto entry = [&put](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  };
  put(2, 4);
  entry(0x01, 6, 0xffffffff);  // the owner
  for (int k = 0; k < users; ++k) {
    entry(0x02, 4, static_cast<std::uint32_t>(20000 + k));
  }
  entry(0x04, group, 0xffffffff);  // the owning group
  entry(0x10, group, 0xffffffff);  // the mask
  entry(0x20, 0, 0xffffffff);      // others
  return acl;
}

// The access ACL of the file open at `fd`, or "" where it has none.
std::string aclOfFile(int fd) {
  std::vector<char> acl(4096);
  const ssize_t size = fgetxattr(fd, kAccessAcl, acl.data(), acl.size());
  return size < 0 ? "" : std::string(acl.data(), static_cast<std::size_t>(size));
}

// The child of inUserNamespace: makes its user namespace, says so with a NUL through `writes`,
// waits for a byte through `reads`, which comes once its maps are written, then runs `check`
// and sends what it gives, or why it could not run it.
[[noreturn]] void runInUserNamespace(const support::Descriptor& reads,
                                     const support::Descriptor& writes,
                                     const std::function<std::string()>& check) {
  std::string said;
  char byte = 0;
  if (unshare(CLONE_NEWUSER) != 0) {
    said = "unshare: " + support::lastError().message();
  } else if (write(writes.get(), &byte, 1) != 1 || read(reads.get(), &byte, 1) != 1) {
    said = "the maps were not written";
  } else {
    said = check();
  }
  const bool told =
      write(writes.get(), said.data(), said.size()) == static_cast<ssize_t>(said.size());
  _exit(told ? 0 : 1);
}

// The uid_map and gid_map of a user namespace.
struct Maps {
  std::string uid;
  std::string gid;
};

// Ids 0 and 65534, the kernel's overflow id, alone; ids 0 alone; every id, as the first
// namespace maps them.
const Maps kRootAndOverflow = {"0 0 1\n65534 65534 1\n", "0 0 1\n65534 65534 1\n"};
const std::string kRootAlone = "0 0 1\n";
const std::string kEveryId = "0 0 4294967295\n";

// Writes `maps` as the uid_map and gid_map of `child`, once it said through `reads` that its
// namespace is made, and tells it through `writes` to go on; gives why not, or "".
std::string writeMaps(pid_t child, const Maps& maps, const support::Descriptor& reads,
                      const support::Descriptor& writes) {
  char first = 0;
  if (read(reads.get(), &first, 1) != 1) {
    return "";
  }
  if (first != '\0') {
    // The first byte of why the child has no namespace: the rest follows.
    std::string why(1, first);
    return why;
  }
  std::string said;
  for (const auto& [name, lines] :
       {std::pair{"uid_map", &maps.uid}, std::pair{"gid_map", &maps.gid}}) {
    const std::string path = "/proc/" + std::to_string(child) + "/" + name;
    const support::Descriptor map(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (write(map.get(), lines->data(), lines->size()) != static_cast<ssize_t>(lines->size())) {
      said += "cannot write " + path + ": " + support::lastError().message() + "; ";
    }
  }
  if (said.empty() && write(writes.get(), &first, 1) != 1) {
    said = "cannot tell the child to go on: " + support::lastError().message() + "; ";
  }
  return said;
}

// Runs `check` in a child process, in a user namespace of its own whose uid_map and gid_map
// this process, root in its own, writes as `maps`: from there gid_map needs no setgroups deny.
// The ids the child sees are those the maps give only once they are written, so it waits for
// them. Succeeds where `check` gives "", and else gives what it gave, or why the child could
// not run it.
testing::AssertionResult inUserNamespace(const Maps& maps,
                                         const std::function<std::string()>& check) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    return testing::AssertionFailure() << "pipe2: " << support::lastError().message();
  }
  support::Descriptor childReads(toChild[0]);
  support::Descriptor parentWrites(toChild[1]);
  const support::Descriptor parentReads(fromChild[0]);
  support::Descriptor childWrites(fromChild[1]);
  const pid_t child = fork();
  if (child < 0) {
    return testing::AssertionFailure() << "fork: " << support::lastError().message();
  }
  if (child == 0) {
    // Without its copy of the end the parent writes, it sees that end closed with the parent.
    static_cast<void>(parentWrites.close());
    runInUserNamespace(childReads, childWrites, check);
  }
  static_cast<void>(childReads.close());
  static_cast<void>(childWrites.close());
  std::string said = writeMaps(child, maps, parentReads, parentWrites);
  // The end of the pipe, where the maps could not be written, lets the child go on to say so.
  static_cast<void>(parentWrites.close());
  char buffer[256];
  for (ssize_t size = 0; (size = read(parentReads.get(), buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(size));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return testing::AssertionFailure() << said << "the child's wait status is " << status;
  }
  return said.empty() ? testing::AssertionSuccess() : testing::AssertionFailure() << said;
}

// The earlier file, outside the scratch folder's work folder, and a new file "new" in it, both
// open, as the layers above hold them.
struct EarlierAndNew {
  support::Descriptor from;
  struct stat status {};  // the earlier file's
  support::Descriptor to;
  std::string whyNot;  // why ACLs cannot be set here, where they cannot
};

// Makes the earlier file with `owner`, `bits` and, where not empty, the access ACL `acl`, and
// the new file beside where it would go, of mode 0644 less the umask, and whatever the folder's
// default ACL gives it.
EarlierAndNew makeEarlierAndNew(const test_support::ScratchDirectory& scratch, uid_t owner,
                                mode_t bits, const std::string& acl) {
  EarlierAndNew files;
  test_support::writeFile(scratch.outside("earlier"), test_support::kEarlierResult);
  files.from = support::Descriptor(open(scratch.outside("earlier").c_str(), O_RDONLY));
  EXPECT_EQ(fchown(files.from.get(), owner, 0), 0);
  EXPECT_EQ(fchmod(files.from.get(), bits), 0);
  if (!acl.empty() && fsetxattr(files.from.get(), kAccessAcl, acl.data(), acl.size(), 0) != 0) {
    files.whyNot =
        "needs ACLs in " + scratch.work().string() + ": " + support::lastError().message();
  }
  EXPECT_EQ(fstat(files.from.get(), &files.status), 0);
  files.to = support::Descriptor(
      open((scratch.work() / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return files;
}

// The new file takes the earlier one's owner, group, bits and ACL, whatever the folder's
// default ACL gave it and however long the ACL: the owner before the bits, which a change of
// owner would clear the set-ID bits of, and no ACL where the earlier file had none.
TEST(KeepAccess, GivesTheNewFileTheEarlierOnesAccess) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file another owner";
  }
  struct Case {
    const char* name;
    uid_t owner;
    mode_t bits;
    std::string acl;        // the earlier file's, or ""
    std::string folderAcl;  // the folder's default ACL, or ""
  };
  const Case cases[] = {
      {"another owner, set-user-ID", 20001, 04750, "", ""},
      {"a short ACL", 0, 0640, aclOf(1, 4), ""},
      {"an ACL over 256 bytes", 0, 0640, aclOf(40, 4), ""},
      {"no ACL, where the folder's default gives one", 0, 0600, "", aclOf(1, 6)},
      {"an ACL, where the folder's default gives another", 0, 0640, aclOf(1, 4), aclOf(2, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    if (!c.folderAcl.empty() && setxattr(scratch.work().c_str(), kDefaultAcl, c.folderAcl.data(),
                                         c.folderAcl.size(), 0) != 0) {
      GTEST_SKIP() << "needs ACLs in " << scratch.work() << ": " << support::lastError().message();
    }
    const EarlierAndNew files = makeEarlierAndNew(scratch, c.owner, c.bits, c.acl);
    if (!files.whyNot.empty()) {
      GTEST_SKIP() << files.whyNot;
    }
    EXPECT_EQ(text_file::internal::keepAccess(files.from.get(), files.status, files.to.get()),
              std::error_code());
    struct stat made {};
    ASSERT_EQ(fstat(files.to.get(), &made), 0);
    EXPECT_EQ(made.st_uid, c.owner);
    EXPECT_EQ(made.st_mode & 07777, c.bits);
    EXPECT_EQ(aclOfFile(files.to.get()), c.acl);
  }
}

// Whether a file already has another's access, which spares a second keepAccess and its flush:
// only where owner, group, bits and ACL all agree, an ACL on one side alone included.
TEST(HasAccessOf, SaysWhetherKeepAccessWouldChangeAnything) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file another group";
  }
  struct Case {
    const char* name;
    void (*change)(int to);  // done to the new file once it took the earlier one's access
    bool same;
  };
  const Case cases[] = {
      {"nothing", [](int) {}, true},
      {"other bits", [](int to) { ASSERT_EQ(fchmod(to, 0644), 0); }, false},
      {"the set-ID and sticky bits", [](int to) { ASSERT_EQ(fchmod(to, 07640), 0); }, false},
      {"another owner", [](int to) { ASSERT_EQ(fchown(to, 20001, static_cast<gid_t>(-1)), 0); },
       false},
      {"another group", [](int to) { ASSERT_EQ(fchown(to, static_cast<uid_t>(-1), 20001), 0); },
       false},
      {"an ACL of its own",
       [](int to) {
         const std::string acl = aclOf(2, 4);
         ASSERT_EQ(fsetxattr(to, kAccessAcl, acl.data(), acl.size(), 0), 0);
       },
       false},
      {"no ACL", [](int to) { ASSERT_EQ(fremovexattr(to, kAccessAcl), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const EarlierAndNew files = makeEarlierAndNew(scratch, 0, 0640, aclOf(1, 4));
    if (!files.whyNot.empty()) {
      GTEST_SKIP() << files.whyNot;
    }
    ASSERT_EQ(text_file::internal::keepAccess(files.from.get(), files.status, files.to.get()),
              std::error_code());
    c.change(files.to.get());
    const support::ErrorOr<bool> same =
        text_file::internal::hasAccessOf(files.from.get(), files.status, files.to.get());
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(*same, c.same);
  }
}

// A failed read of either file's ACL is reported, not taken for none, which would find the files
// alike while their ACLs are not known; EOPNOTSUPP, from a file system that keeps no ACLs, says
// that there is none.
TEST(HasAccessOf, ReportsAFailedAclReadButNotAFileSystemWithoutAcls) {
  struct Case {
    const char* name;
    const char* injection;
    std::errc error;  // what hasAccessOf gives, where it fails; else it finds the files alike
  };
  const Case cases[] = {
      {"a failed read", "inject=fgetxattr:error=EIO", std::errc::io_error},
      {"no ACLs in the file system", "inject=fgetxattr:error=EOPNOTSUPP", std::errc{}},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const fs::path work(folder);
    const support::Descriptor from(open((work.parent_path() / "earlier").c_str(), O_RDONLY));
    const support::Descriptor to(open((work / "new").c_str(), O_RDONLY));
    struct stat status {};
    ASSERT_EQ(fstat(from.get(), &status), 0);
    const support::ErrorOr<bool> same =
        text_file::internal::hasAccessOf(from.get(), status, to.get());
    EXPECT_EQ(same.error(),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    EXPECT_TRUE(!same || *same);
    return;
  }
  test_support::forEachMarkedCase(
      cases, [](const Case& c, const test_support::ScratchDirectory& scratch) {
        // The two files alike, with one ACL.
        const std::string acl = aclOf(1, 4);
        for (const fs::path& file : {scratch.outside("earlier"), scratch.work() / "new"}) {
          test_support::writeFile(file, test_support::kEarlierResult);
          if (setxattr(file.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) {
            GTEST_SKIP() << "needs ACLs in " << file << ": " << support::lastError().message();
          }
        }
        EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), {"-e", c.injection}));
      });
}

// A failure to read the earlier file's ACL, to give the new file its ACL, or to take away the
// one the folder gave it, is reported: the new file must not be open to more than the earlier one.
// Where the file system keeps no ACLs, reading the earlier file's and taking away the new file's
// fail with EOPNOTSUPP, which says that there is none, not that the copy failed: the new file then
// takes the earlier one's owner, group and bits as anywhere else.
TEST(KeepAccess, ReportsAFailedAclCopyButNotAFileSystemWithoutAcls) {
  struct Case {
    const char* name;
    std::string acl;  // the earlier file's, or ""
    const char* injection;
    std::errc error;  // what keepAccess gives, where it fails
  };
  const Case cases[] = {
      {"the earlier file's ACL read", aclOf(1, 4), "inject=fgetxattr:error=EIO",
       std::errc::io_error},
      {"the ACL given", aclOf(1, 4), "inject=fsetxattr:error=EIO", std::errc::io_error},
      {"the folder's ACL taken away", "", "inject=fremovexattr:error=EIO", std::errc::io_error},
      {"no ACLs in the file system", "", "inject=fgetxattr,fremovexattr:error=EOPNOTSUPP",
       std::errc{}},
  };
  if (const char* folder = test_support::tracedFolder()) {
    const Case& c = cases[test_support::tracedCase()];
    const fs::path work(folder);
    const support::Descriptor from(open((work.parent_path() / "earlier").c_str(), O_RDONLY));
    const support::Descriptor to(open((work / "new").c_str(), O_WRONLY));
    struct stat status {};
    ASSERT_EQ(fstat(from.get(), &status), 0);
    EXPECT_EQ(text_file::internal::keepAccess(from.get(), status, to.get()),
              c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
    if (c.error == std::errc{}) {
      struct stat made {};
      ASSERT_EQ(fstat(to.get(), &made), 0);
      EXPECT_EQ(made.st_uid, status.st_uid);
      EXPECT_EQ(made.st_gid, status.st_gid);
      EXPECT_EQ(made.st_mode & 07777, status.st_mode & 07777);
    }
    return;
  }
  test_support::forEachMarkedCase(cases, [](const Case& c,
                                            const test_support::ScratchDirectory& scratch) {
    test_support::writeFile(scratch.outside("earlier"), test_support::kEarlierResult);
    test_support::writeFile(scratch.work() / "new", "");
    // The two files start with different bits, so that the earlier one's are seen given.
    ASSERT_EQ(chmod(scratch.outside("earlier").c_str(), 0640), 0);
    ASSERT_EQ(chmod((scratch.work() / "new").c_str(), 0600), 0);
    if (!c.acl.empty() && setxattr(scratch.outside("earlier").c_str(), kAccessAcl, c.acl.data(),
                                   c.acl.size(), 0) != 0) {
      GTEST_SKIP() << "needs ACLs in " << scratch.work() << ": " << support::lastError().message();
    }
    EXPECT_TRUE(test_support::passesUnderStrace(scratch.work(), {"-e", c.injection}));
  });
}

// Where `hidden`, hides /proc from this process, as where it is not mounted: in a mount
// namespace of its own, which the user namespace it made lets it mount in. Gives why not, or "".
std::string hideProc(bool hidden) {
  if (!hidden) {
    return "";
  }
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
    return "cannot hide /proc: " + support::lastError().message();
  }
  return "";
}

// Why the tests cannot run in user namespaces whose maps they give, or "" where they can: they
// need root, to give a file another owner and to write the maps, user namespaces and /proc.
std::string whyNoNamespaceOfGivenMaps() {
  if (geteuid() != 0) {
    return "needs root to give a file another owner and to write a user namespace's maps";
  }
  for (const std::string* why : {&test_support::whyNoUserNamespace(), &test_support::whyNoProc()}) {
    if (!why->empty()) {
      return *why;
    }
  }
  return "";
}

// Whether a user namespace can name a file's owner and group: each by its own map, and 65534,
// the kernel's overflow id, an id like any other where the map gives every id, as the first
// namespace's does. Where the map leaves ids out, an owner or group it cannot name shows as
// 65534.
TEST(NamesOwnerAndGroup, SaysWhetherTheUserNamespaceNamesBoth) {
  if (const std::string why = whyNoNamespaceOfGivenMaps(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    Maps maps;
    uid_t owner;  // the file's, as the test's own namespace names it
    gid_t group;
    bool names;
  };
  const Case cases[] = {
      {"an owner and group it names", kRootAndOverflow, 0, 0, true},
      {"an owner it cannot name", kRootAndOverflow, 20001, 0, false},
      {"a group it cannot name", kRootAndOverflow, 0, 20001, false},
      {"65534, where every id is mapped", {kEveryId, kEveryId}, 65534, 65534, true},
      {"an owner 65534 that the group map would not name", {kEveryId, kRootAlone}, 65534, 0, true},
      {"a group 65534 that the owner map would not name", {kRootAlone, kEveryId}, 0, 65534, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path file = scratch.work() / "file";
    test_support::writeFile(file, test_support::kEarlierResult);
    if (chown(file.c_str(), c.owner, c.group) != 0) {
      GTEST_SKIP() << "needs to give a file to " << c.owner << ":" << c.group << ": "
                   << support::lastError().message();
    }
    const support::Descriptor opened(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(inUserNamespace(c.maps, [&c, &opened]() -> std::string {
      struct stat status {};
      if (fstat(opened.get(), &status) != 0) {
        return "fstat: " + support::lastError().message();
      }
      return text_file::internal::namesOwnerAndGroup(status) == c.names ? "" : "it says otherwise";
    }));
  }
}

// In a user namespace whose maps give ids 0 and 65534 alone, 65534 being the kernel's overflow
// id, an owner or group that the namespace cannot name shows as 65534 too, and is not taken for
// the namespace's own 65534, to which a chown would give the new file. An owner it cannot name
// becomes the run's, and the set-ID bits that would now act for the run go; a group it cannot
// name is not kept, and the new file is left as it was. Where a map gives every id, as the
// first namespace's does, 65534 is kept as any other id; the owner is judged by the owner's map
// alone. Without /proc, where the maps cannot be read, fchown's EINVAL tells of an id the
// namespace cannot name, with the same outcome. keepAccess gets the earlier file's status as
// the namespace shows it.
TEST(KeepAccess, KeepsNoOwnerOrGroupThatTheUserNamespaceCannotName) {
  if (const std::string why = whyNoNamespaceOfGivenMaps(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    Maps maps;
    bool withoutProc;
    uid_t owner;  // the earlier file's, as the test's own namespace names it
    gid_t group;
    std::error_code error;          // what keepAccess gives in the child's
    test_support::Ownership after;  // the new file's then, as the test's own namespace sees it
  };
  const Maps rootAlone = {kRootAlone, kRootAlone};
  const std::error_code groupNotKept = text_file::ReplaceError::kGroupNotKept;
  const Case cases[] = {
      {"an owner it cannot name", kRootAndOverflow, false, 20001, 0, {}, {0, 0, 0640}},
      {"a group it cannot name", kRootAndOverflow, false, 0, 20001, groupNotKept, {0, 0, 0600}},
      {"65534, where every id is mapped",
       {kEveryId, kEveryId},
       false,
       65534,
       65534,
       {},
       {65534, 65534, 04640}},
      {"an owner 65534 that the group map would not name",
       {kEveryId, kRootAlone},
       false,
       65534,
       0,
       {},
       {65534, 0, 04640}},
      {"an owner it cannot name, without /proc", rootAlone, true, 20001, 0, {}, {0, 0, 0640}},
      {"a group it cannot name, without /proc",
       rootAlone,
       true,
       0,
       20001,
       groupNotKept,
       {0, 0, 0600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path earlier = scratch.work() / "earlier";
    const fs::path made = scratch.work() / "new";
    test_support::writeFile(earlier, test_support::kEarlierResult);
    test_support::writeFile(made, "");
    if (chown(earlier.c_str(), c.owner, c.group) != 0) {
      GTEST_SKIP() << "needs to give a file to " << c.owner << ":" << c.group << ": "
                   << support::lastError().message();
    }
    ASSERT_EQ(chmod(earlier.c_str(), 04640), 0);
    ASSERT_EQ(chmod(made.c_str(), 0600), 0);
    const support::Descriptor from(open(earlier.c_str(), O_RDONLY | O_CLOEXEC));
    const support::Descriptor to(open(made.c_str(), O_WRONLY | O_CLOEXEC));
    const auto givesRowsResult = [&c, &from, &to]() -> std::string {
      if (std::string why = hideProc(c.withoutProc); !why.empty()) {
        return why;
      }
      struct stat status {};
      if (fstat(from.get(), &status) != 0) {
        return "fstat: " + support::lastError().message();
      }
      const std::error_code error = text_file::internal::keepAccess(from.get(), status, to.get());
      return error == c.error
                 ? ""
                 : "keepAccess gave \"" + error.message() + "\", not \"" + c.error.message() + "\"";
    };
    EXPECT_TRUE(inUserNamespace(c.maps, givesRowsResult));
    test_support::expectOwnership(made, c.after);
  }
}

}  // namespace
