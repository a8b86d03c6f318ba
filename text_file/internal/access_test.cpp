#include "text_file/internal/access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "support/system_call.h"
#include "test_support/program_run.h"
#include "text_file/internal/traced_rerun.h"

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    if (!c.folderAcl.empty() && setxattr(scratch.work().c_str(), kDefaultAcl, c.folderAcl.data(),
                                         c.folderAcl.size(), 0) != 0) {
      GTEST_SKIP() << "needs ACLs in " << scratch.work() << ": " << support::lastError().message();
    }
    test_support::writeFile(scratch.outside("earlier"), test_support::kEarlierResult);
    const support::Descriptor from(open(scratch.outside("earlier").c_str(), O_RDONLY));
    ASSERT_EQ(fchown(from.get(), c.owner, 0), 0);
    ASSERT_EQ(fchmod(from.get(), c.bits), 0);
    if (!c.acl.empty() && fsetxattr(from.get(), kAccessAcl, c.acl.data(), c.acl.size(), 0) != 0) {
      GTEST_SKIP() << "needs ACLs in " << scratch.work() << ": " << support::lastError().message();
    }
    struct stat status {};
    ASSERT_EQ(fstat(from.get(), &status), 0);
    const support::Descriptor to(
        open((scratch.work() / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    EXPECT_EQ(text_file::internal::keepAccess(from.get(), status, to.get()), std::error_code());
    struct stat made {};
    ASSERT_EQ(fstat(to.get(), &made), 0);
    EXPECT_EQ(made.st_uid, c.owner);
    EXPECT_EQ(made.st_mode & 07777, c.bits);
    EXPECT_EQ(aclOfFile(to.get()), c.acl);
  }
}

// A failure to give the new file its ACL, or to take away the one the folder gave it, is
// reported: the new file must not be open to more than the earlier one. Where the file system
// keeps no ACLs, reading the earlier file's and taking away the new file's fail with
// EOPNOTSUPP, which says that there is none, not that the copy failed: the new file then takes
// the earlier one's owner, group and bits as anywhere else.
TEST(KeepAccess, ReportsAFailedAclCopyButNotAFileSystemWithoutAcls) {
  struct Case {
    const char* name;
    std::string acl;  // the earlier file's, or ""
    const char* injection;
    std::errc error;  // what keepAccess gives, where it fails
  };
  const Case cases[] = {
      {"the ACL given", aclOf(1, 4), "inject=fsetxattr:error=EIO", std::errc::io_error},
      {"the folder's ACL taken away", "", "inject=fremovexattr:error=EIO", std::errc::io_error},
      {"no ACLs in the file system", "", "inject=fgetxattr,fremovexattr:error=EOPNOTSUPP",
       std::errc{}},
  };
  if (const char* folder = text_file::internal::tracedFolder()) {
    const Case& c = cases[text_file::internal::tracedCase()];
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
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    text_file::internal::markCase(scratch, k);
    test_support::writeFile(scratch.outside("earlier"), test_support::kEarlierResult);
    test_support::writeFile(scratch.work() / "new", "");
    // The two files start with different bits, so that the earlier one's are seen given.
    ASSERT_EQ(chmod(scratch.outside("earlier").c_str(), 0640), 0);
    ASSERT_EQ(chmod((scratch.work() / "new").c_str(), 0600), 0);
    if (!c.acl.empty() && setxattr(scratch.outside("earlier").c_str(), kAccessAcl, c.acl.data(),
                                   c.acl.size(), 0) != 0) {
      GTEST_SKIP() << "needs ACLs in " << scratch.work() << ": " << support::lastError().message();
    }
    EXPECT_TRUE(text_file::internal::passesUnderStrace(scratch.work(), {"-e", c.injection}));
  }
}

}  // namespace
