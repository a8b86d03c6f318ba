#include "test_support/other_users.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace test_support {

namespace fs = std::filesystem;

std::vector<std::string> asUser(const std::optional<User>& user,
                                const std::vector<std::string>& command) {
  std::vector<std::string> full;
  if (user) {
    std::string groups;
    for (const gid_t group : user->groups) {
      groups += (groups.empty() ? "" : ",") + std::to_string(group);
    }
    full = {SUITE_SETPRIV, "--reuid=" + std::to_string(user->uid),
            "--regid=" + std::to_string(user->gid),
            groups.empty() ? "--clear-groups" : "--groups=" + groups, "--"};
  }
  full.insert(full.end(), command.begin(), command.end());
  return full;
}

RunResult runAs(const std::optional<User>& user, const ScratchDirectory& scratch,
                const std::vector<std::string>& command) {
  return runCommand(asUser(user, command), scratch);
}

void openToOtherUsers(const ScratchDirectory& scratch) {
  fs::permissions(scratch.work().parent_path(), fs::perms(0755));
}

Ownership ownershipOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

void expectOwnership(const fs::path& path, const Ownership& expected) {
  const Ownership status = ownershipOf(path);
  EXPECT_EQ(status.uid, expected.uid);
  EXPECT_EQ(status.gid, expected.gid);
  EXPECT_EQ(status.mode, expected.mode) << std::oct << status.mode << " for " << expected.mode;
}

namespace {

void writeSettings(const std::vector<std::pair<std::string, std::string>>& settings) {
  for (const auto& [path, value] : settings) {
    std::ofstream(path) << value << '\n';
  }
}

}  // namespace

SharedFolderProtection::SharedFolderProtection(const std::string& value) {
  // Other clones on the machine run these tests too: the CTest lock cannot reach them, this does.
  lock_ = open("/run/lock/selection-suite-fs-protected", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ >= 0) {
    while (flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  for (const char* name : {"symlinks", "regular", "fifos"}) {
    const std::string path = std::string("/proc/sys/fs/protected_") + name;
    std::ifstream in(path);
    std::string earlier;
    if (!(in >> earlier)) {
      set_ = false;
      continue;
    }
    earlier_.emplace_back(path, earlier);
  }
  // The guardian waits, in a session of its own, for the end of the pipe, which comes when this
  // object goes or the test dies however it dies, and then puts the values back.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    const pid_t guardian = fork();
    if (guardian == 0) {
      close(ends[1]);
      setsid();
      char byte = 0;
      while (read(ends[0], &byte, 1) > 0) {
      }
      writeSettings(earlier_);
      _exit(0);
    }
    close(ends[0]);
    guardian_ = ends[1];
    guardianPid_ = guardian;
  }
  for (const auto& [path, earlier] : earlier_) {
    std::ofstream out(path);
    if (!(out << value << '\n') || !(out.close(), out)) {
      set_ = false;
    }
  }
}

SharedFolderProtection::~SharedFolderProtection() {
  writeSettings(earlier_);
  if (guardian_ >= 0) {
    close(guardian_);
  }
  if (guardianPid_ > 0) {
    waitpid(guardianPid_, nullptr, 0);
  }
  if (lock_ >= 0) {
    close(lock_);
  }
}

}  // namespace test_support
