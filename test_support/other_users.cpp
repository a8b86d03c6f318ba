/*
 * Builds commands that run as another user, and changes kernel settings for a while. Runs as users
 * go through asUser, which puts a setpriv prefix before the command; whyOtherUsersCannotRun tries
 * that whole path once and keeps the answer. SharedFolderProtection takes a machine-wide lock,
 * reads the settings, forks a guardian that knows them, and only then writes the new value. Its
 * destructor undoes this in an order that matters: values back, guardian ended, lock released
 * last.
 */
#include "test_support/other_users.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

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
    // Groups {4201, 4202} become "--groups=4201,4202". With none, --clear-groups keeps the command
    // from running with root's supplementary groups. The "--" stops setpriv from taking the
    // command's own options as its own.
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

namespace {

// A folder of this process's in scratchBase() that anyone may enter, removed with what it holds
// when the process ends.
class SharedFolder {
 public:
  SharedFolder() {
    std::string pattern = (scratchBase() / "suite-programs-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place and makes the folder 0700, so the mode
    // has to be widened afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
    fs::permissions(path_, fs::perms(0755));
  }
  ~SharedFolder() {
    // The error_code overload reports failure without throwing, as an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

const std::string& runnableByAnyone(const std::string& program) {
  static const SharedFolder folder;
  static std::map<std::string, std::string> copies;
  const auto known = copies.find(program);
  if (known != copies.end()) {
    return known->second;
  }
  const fs::path copy = folder.path() / fs::path(program).filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  // References to a map's elements stay valid as others are added, so callers may keep the
  // returned path while further programs are copied.
  return copies.emplace(program, copy.string()).first->second;
}

// The checks go from the cheapest to a full run, and the first that fails gives the reason. The
// result is static, so later calls return it without trying again.
const std::string& whyOtherUsersCannotRun() {
  static const std::string why = []() -> std::string {
    if (!mayRunProgramsIn(scratchBase())) {
      return "the programs that other users run are copied to " + scratchBase().string() +
             ", whose file system is mounted noexec, and $TMPDIR names none that is not";
    }
    const ScratchDirectory scratch;
    openToOtherUsers(scratch);
    const fs::path file = scratch.outside("theirs");
    std::ofstream(file).close();
    if (chown(file.c_str(), kUser, kGroup) != 0) {
      return std::string("playing other users takes root: giving a file to user ") +
             std::to_string(kUser) + " is refused: " + std::strerror(errno);
    }
    // The user goes to the scratch folder by its path and runs a copied program there.
    const RunResult run = runAs(User{kUser, kGroup, {}}, scratch,
                                {"/bin/sh", "-c", R"(cd "$0" && exec "$1")",
                                 scratch.work().string(), runnableByAnyone("/bin/true")});
    if (run.status != 0) {
      std::string said = run.err;
      while (!said.empty() && said.back() == '\n') {
        said.pop_back();
      }
      return "cannot run as user " + std::to_string(kUser) + " with setpriv here, in " +
             scratch.work().string() + ": " + (said.empty() ? "no reason given" : said);
    }
    return "";
  }();
  return why;
}

Ownership ownershipOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // gives 0644.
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
    // The temporary stream is closed at the end of the statement, so each value is written out
    // before the next file is opened.
    std::ofstream(path) << value << '\n';
  }
}

// The descriptor of the lock that every clone on the machine takes while it sets the
// protections, held, or -1 where /run/lock has none: other clones run these tests too, and the
// CTest lock cannot reach them.
int holdProtectionLock() {
  const int lock =
      open("/run/lock/selection-suite-fs-protected", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock >= 0) {
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return lock;
}

const char* const kProtections[] = {"/proc/sys/fs/protected_symlinks",
                                    "/proc/sys/fs/protected_regular",
                                    "/proc/sys/fs/protected_fifos"};

}  // namespace

std::string SharedFolderProtection::whyCannotBeSet() {
  const int lock = holdProtectionLock();
  // Each setting is tried by writing the very bytes just read, such as "1" and a newline, back at
  // offset 0, so a successful try leaves it unchanged. The first failure ends the loop and names
  // its path.
  std::string why;
  for (const char* path : kProtections) {
    char value[16];
    const int setting = open(path, O_RDWR | O_CLOEXEC);
    const ssize_t length = setting < 0 ? -1 : read(setting, value, sizeof value);
    const bool written =
        length > 0 && pwrite(setting, value, static_cast<std::size_t>(length), 0) == length;
    if (!written) {
      why = std::string("the protections of shared folders cannot be set here: ") + path + ": " +
            (length == 0 ? "nothing to read" : std::strerror(errno));
    }
    if (setting >= 0) {
      close(setting);
    }
    if (!why.empty()) {
      break;
    }
  }
  if (lock >= 0) {
    close(lock);
  }
  return why;
}

SharedFolderProtection::SharedFolderProtection(const std::string& value) {
  // The lock comes before the reads; otherwise the values saved as earlier could be ones another
  // holder had set for its own test.
  lock_ = holdProtectionLock();
  for (const char* path : kProtections) {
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
  // O_CLOEXEC keeps programs the test starts from holding the write end open, which would delay
  // the end of the pipe. The fork comes before any setting changes, so the guardian has its own
  // copy of earlier_. It also inherits the lock's descriptor, so if the test is killed the lock
  // stays held until the guardian has written the values and exited.
  if (pipe2(ends, O_CLOEXEC) == 0) {
    const pid_t guardian = fork();
    if (guardian == 0) {
      // While the guardian held its own copy of the write end, its read would never see the end of
      // the pipe.
      close(ends[1]);
      // In a new session, signals sent to the test's process group or from its terminal do not
      // reach the guardian.
      setsid();
      char byte = 0;
      while (read(ends[0], &byte, 1) > 0) {
      }
      writeSettings(earlier_);
      // _exit skips the static destructors, which in this forked copy could remove the folder of
      // copied programs that the test still uses.
      _exit(0);
    }
    close(ends[0]);
    guardian_ = ends[1];
    guardianPid_ = guardian;
  }
  for (const auto& [path, earlier] : earlier_) {
    std::ofstream out(path);
    // The stream is buffered, so a refused write may show only on closing; the comma closes it
    // first and then tests its state.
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
    // The guardian writes the earlier values too. Waiting for it before the lock is released keeps
    // that late write from replacing what the next holder sets.
    waitpid(guardianPid_, nullptr, 0);
  }
  if (lock_ >= 0) {
    close(lock_);
  }
}

}  // namespace test_support
