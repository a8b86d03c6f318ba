// Runs as other users, for the tests of where a program writes: users and groups that need no
// entry in the password or group file, played with util-linux's setpriv, which takes root; and
// the kernel's protections of shared folders, set for a test and always put back.
#ifndef TEST_SUPPORT_OTHER_USERS_H
#define TEST_SUPPORT_OTHER_USERS_H

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/program_run.h"

namespace test_support {

inline constexpr uid_t kUser = 4101;
inline constexpr uid_t kOtherUser = 4102;
inline constexpr uid_t kThirdUser = 4103;
inline constexpr gid_t kGroup = 4201;
inline constexpr gid_t kOtherGroup = 4202;

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // the supplementary groups
};

// The command that runs `command` as `user` through setpriv, or as it is when empty (root).
std::vector<std::string> asUser(const std::optional<User>& user,
                                const std::vector<std::string>& command);

// Runs `command` in the work directory as `user`, or as root when empty.
RunResult runAs(const std::optional<User>& user, const ScratchDirectory& scratch,
                const std::vector<std::string>& command);

// Lets other users reach the scratch directory, which is made private to root; scratchBase()
// lets anyone enter it.
void openToOtherUsers(const ScratchDirectory& scratch);

// The path of a copy of `program` that any user may run, for the runs as other users: the
// build tree lies in the clone, which may sit in a home folder only its owner may enter. The
// copies live in one folder of this test process, 0755 in scratchBase(), removed when the
// process ends. Throws std::filesystem::filesystem_error when the copy cannot be made.
const std::string& runnableByAnyone(const std::string& program);

// Why this process cannot play other users here, or empty where it can: it must give a file to
// kUser and kGroup (root may), run as them with setpriv (a user namespace that maps root alone
// refuses both), and they must reach a scratch folder and runnableByAnyone's copies.
const std::string& whyOtherUsersCannotRun();

// Who owns a file and its bits, as lstat gives them.
struct Ownership {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
Ownership ownershipOf(const std::filesystem::path& path);
void expectOwnership(const std::filesystem::path& path, const Ownership& expected);

// Sets the kernel's protections of shared folders (fs.protected_symlinks, _regular and _fifos)
// to one value while it lives, and puts back what they were: when it goes, and, through a
// process of its own that outlives the test, when the test is killed. Where they cannot be
// written, as in some containers, it changes nothing and says so. It waits for, and holds, a lock
// in /run/lock that every such object on the machine takes; tests that make one hold the CTest
// resource lock "fs_protected" too.
class SharedFolderProtection {
 public:
  explicit SharedFolderProtection(const std::string& value);
  SharedFolderProtection(const SharedFolderProtection&) = delete;
  SharedFolderProtection& operator=(const SharedFolderProtection&) = delete;
  ~SharedFolderProtection();
  [[nodiscard]] bool set() const { return set_; }

  // Why the protections cannot be set here, or empty where they can: each is read and written
  // back as it was, under the lock, as where /proc/sys is mounted read-only the write fails.
  static std::string whyCannotBeSet();

 private:
  bool set_ = true;
  std::vector<std::pair<std::string, std::string>> earlier_;
  int guardian_ = -1;  // the pipe whose end tells the guardian to put the values back
  pid_t guardianPid_ = -1;
  int lock_ = -1;  // held while the values are this object's, for every clone on the machine
};

}  // namespace test_support

// Skips the test, with the reason, where whyOtherUsersCannotRun() gives one.
#define SKIP_UNLESS_ROOT()                                                             \
  if (const std::string& why = test_support::whyOtherUsersCannotRun(); !why.empty()) { \
    GTEST_SKIP() << why;                                                               \
  }

#endif  // TEST_SUPPORT_OTHER_USERS_H
