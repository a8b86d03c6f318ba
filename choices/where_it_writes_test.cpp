// Where a run of corvane writes and who may use what it leaves: as the shell's `>` would for the
// same user, with the kernel deciding which links are followed and what may be written, and a
// replaced file keeping its owner, group, bits and ACL. The output code is the same for every
// program, so these cases are tried with corvane alone. Other users are played with setpriv,
// which takes root: as any other user these tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/built_in_files.h"
#include "test_support/io_faults.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kName = "corvane_out.txt";
const std::vector<test_support::SuiteFile> kFiles = {{kName, test_support::FileRole::kOutput}};

// Users and groups that need no entry in the password or group file.
constexpr uid_t kUser = 4101;
constexpr uid_t kOtherUser = 4102;
constexpr uid_t kThirdUser = 4103;
constexpr gid_t kGroup = 4201;
constexpr gid_t kOtherGroup = 4202;

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // the supplementary groups
};

// Runs `command` in the work directory as `user`, through setpriv, or as root when empty.
test_support::RunResult runAs(const std::optional<User>& user,
                              const test_support::ScratchDirectory& scratch,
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
  return test_support::runCommand(full, scratch);
}

// Lets other users reach the scratch directory, which is made private to root.
void openToOtherUsers(const test_support::ScratchDirectory& scratch) {
  fs::permissions(scratch.work().parent_path(), fs::perms(0755));
}

struct Status {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Status statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

void expectStatus(const fs::path& path, const Status& expected) {
  const Status status = statusOf(path);
  EXPECT_EQ(status.uid, expected.uid);
  EXPECT_EQ(status.gid, expected.gid);
  EXPECT_EQ(status.mode, expected.mode) << std::oct << status.mode << " for " << expected.mode;
}

#define SKIP_UNLESS_ROOT()                                         \
  if (geteuid() != 0) {                                            \
    GTEST_SKIP() << "playing other users with setpriv takes root"; \
  }

TEST(WhereItWrites, KeepsWhoMayUseAReplacedFile) {
  SKIP_UNLESS_ROOT();
  const User owner = {kUser, kGroup, {kGroup}};
  struct Case {
    const char* name;
    Status earlier;
    std::optional<User> runner;  // root when empty
    std::string err;             // the reason, when the run is refused
    Status after;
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
       "Operation not permitted",
       {kUser, kOtherGroup, 0644}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    openToOtherUsers(scratch);
    fs::permissions(scratch.work(), fs::perms(0777));  // anyone may make a file in it
    const fs::path file = scratch.work() / kName;
    test_support::writeFile(file, test_support::kEarlierResult);
    ASSERT_EQ(chown(file.c_str(), c.earlier.uid, c.earlier.gid), 0);
    ASSERT_EQ(chmod(file.c_str(), c.earlier.mode), 0);
    const test_support::RunResult run = runAs(c.runner, scratch, {CORVANE_PATH});
    if (c.err.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(test_support::readFile(file), test_support::builtInChoicesFile());
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName + ": " + c.err + "\n");
      EXPECT_EQ(test_support::readFile(file), test_support::kEarlierResult);
    }
    expectStatus(file, c.after);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// Sets the kernel's protections of shared directories (fs.protected_symlinks, _regular and
// _fifos) to one value while it lives, and puts back what they were. Where they cannot be
// written, as in some containers, it changes nothing and says so.
class SharedDirectoryProtection {
 public:
  explicit SharedDirectoryProtection(const std::string& value) {
    for (const char* name : {"symlinks", "regular", "fifos"}) {
      const std::string path = std::string("/proc/sys/fs/protected_") + name;
      std::ifstream in(path);
      std::string earlier;
      std::ofstream out;
      if (!(in >> earlier) || !(out.open(path), out << value << '\n') || !(out.close(), out)) {
        set_ = false;
        continue;
      }
      earlier_.emplace_back(path, earlier);
    }
  }
  SharedDirectoryProtection(const SharedDirectoryProtection&) = delete;
  SharedDirectoryProtection& operator=(const SharedDirectoryProtection&) = delete;
  ~SharedDirectoryProtection() {
    for (const auto& [path, value] : earlier_) {
      std::ofstream(path) << value << '\n';
    }
  }
  [[nodiscard]] bool set() const { return set_; }

 private:
  bool set_ = true;
  std::vector<std::pair<std::string, std::string>> earlier_;
};

// Another user plants something under the program's file name in a sticky directory that anyone
// may write, as /tmp is, owned by a third: a link to a file of the victim's, a link to where a
// file of the victim's would go, a FIFO the attacker reads, a file the attacker may read. The
// kernel's protections decide whether the victim's open for writing may go there. The run must
// write exactly where the shell's `>>` may open the same kind of entry, planted alike in a
// probe directory of its own, and be refused as that open is otherwise, leaving all as it was.
// Each case runs with the protections off and on, where root can set them.
TEST(WhereItWrites, WritesThroughWhatAnotherUserPlantedOnlyWhereTheKernelLets) {
  SKIP_UNLESS_ROOT();
  const User attacker = {kOtherUser, kOtherGroup, {}};
  enum class Planted { kLinkToAFile, kLinkToNothing, kFifo, kFile };
  struct Case {
    const char* name;
    Planted planted;
    std::optional<User> victim;  // root when empty
  };
  const Case cases[] = {
      {"a link to a user's file", Planted::kLinkToAFile, User{kUser, kGroup, {}}},
      {"a link to where a user's new file would go", Planted::kLinkToNothing,
       User{kUser, kGroup, {}}},
      {"a link to a file of root's", Planted::kLinkToAFile, std::nullopt},
      {"a FIFO that the attacker reads", Planted::kFifo, User{kUser, kGroup, {}}},
      {"a file that the attacker may read, written by root", Planted::kFile, std::nullopt},
  };
  for (const char* protection : {"0", "1"}) {
    const SharedDirectoryProtection setting(protection);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", protections " << (setting.set() ? protection : "as they are"));
      const test_support::ScratchDirectory scratch;
      openToOtherUsers(scratch);
      const uid_t victimUid = c.victim ? c.victim->uid : 0;
      const gid_t victimGid = c.victim ? c.victim->gid : 0;
      const fs::path home = scratch.outside("home");
      fs::create_directory(home);
      ASSERT_EQ(chown(home.c_str(), victimUid, victimGid), 0);
      // Plants the entry `name` in the shared directory `shared`, naming `target` in the home.
      std::vector<int> readers;
      const auto plant = [&](const char* shared, const fs::path& entry, const char* target) {
        const fs::path directory = scratch.work().parent_path() / shared;
        fs::create_directories(directory);
        ASSERT_EQ(chown(directory.c_str(), kThirdUser, kThirdUser), 0);
        ASSERT_EQ(chmod(directory.c_str(), 01777), 0);
        if (c.planted == Planted::kLinkToAFile) {
          test_support::writeFile(home / target, test_support::kEarlierResult);
          ASSERT_EQ(chown((home / target).c_str(), victimUid, victimGid), 0);
          ASSERT_EQ(chmod((home / target).c_str(), 0600), 0);
        }
        if (c.planted == Planted::kLinkToAFile || c.planted == Planted::kLinkToNothing) {
          fs::create_symlink(home / target, entry);
        } else if (c.planted == Planted::kFifo) {
          ASSERT_EQ(mkfifo(entry.c_str(), 0666), 0);
          ASSERT_EQ(chmod(entry.c_str(), 0666), 0);
          readers.push_back(open(entry.c_str(), O_RDWR | O_NONBLOCK));
          ASSERT_GE(readers.back(), 0);
        } else {
          test_support::writeFile(entry, test_support::kEarlierResult);
          ASSERT_EQ(chmod(entry.c_str(), 0666), 0);
        }
        ASSERT_EQ(lchown(entry.c_str(), attacker.uid, attacker.gid), 0);
      };
      const fs::path probe = scratch.outside("probe") / "entry";
      const fs::path entry = scratch.work() / kName;
      ASSERT_NO_FATAL_FAILURE(plant("probe", probe, "probe.txt"));
      ASSERT_NO_FATAL_FAILURE(plant("work", entry, "file.txt"));
      const bool kernelLets =
          runAs(c.victim, scratch, {"/bin/sh", "-c", "exec 3>>\"$0\"", probe.string()}).status == 0;
      SCOPED_TRACE(kernelLets ? "the kernel lets the shell open it" : "the kernel refuses it");

      const test_support::RunResult run = runAs(c.victim, scratch, {CORVANE_PATH});
      std::string received(4096, '\0');
      if (c.planted == Planted::kFifo) {
        const ssize_t length = read(readers.back(), received.data(), received.size());
        received.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      }
      for (const int reader : readers) {
        close(reader);
      }
      const std::string written = kernelLets ? std::string(test_support::builtInChoicesFile())
                                             : std::string(test_support::kEarlierResult);
      if (kernelLets) {
        EXPECT_EQ(run.status, 0) << run.err;
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName + ": Permission denied\n");
      }
      switch (c.planted) {
        case Planted::kLinkToAFile:
          EXPECT_EQ(test_support::readFile(home / "file.txt"), written);
          break;
        case Planted::kLinkToNothing:
          EXPECT_EQ(fs::exists(home / "file.txt"), kernelLets);
          if (fs::exists(home / "file.txt")) {
            EXPECT_EQ(test_support::readFile(home / "file.txt"), written);
          }
          break;
        case Planted::kFifo:
          EXPECT_EQ(received, kernelLets ? written : "");
          break;
        case Planted::kFile:
          EXPECT_EQ(test_support::readFile(entry), written);
          expectStatus(entry, {attacker.uid, attacker.gid, 0666});
          break;
      }
      EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    }
  }
}

// An access ACL comes back as it was, and a directory's default ACL, which the new file takes
// from its directory, does not widen a file that had none.
TEST(WhereItWrites, KeepsTheAclOfAReplacedFile) {
  if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0) {
    GTEST_SKIP() << "setfacl and getfacl (Debian's acl) are not installed";
  }
  struct Case {
    const char* name;
    const char* setup;  // run in the work directory before the program
  };
  const Case cases[] = {
      {"an entry for another user", "setfacl -m u:nobody:r corvane_out.txt"},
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
    const Status earlier = statusOf(file);

    const test_support::RunResult run = test_support::runProgram(CORVANE_PATH, scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(file), test_support::builtInChoicesFile());
    EXPECT_EQ(test_support::runShell(show, scratch).out, before.out);
    expectStatus(file, earlier);
  }
}

// The calls that open the choices file or its hidden stand-in, in a run under strace.
std::vector<std::string> opensIn(const test_support::ScratchDirectory& scratch) {
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTraced(CORVANE_PATH, scratch, trace, {});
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

// The hidden file is made exclusively, so that nothing already there can be written through,
// and stays private until it takes the earlier file's bits. A new name is not opened at all;
// an earlier file is opened as the shell's `>` opens it, O_CREAT and all, so that the kernel
// applies the same rules, but it is never truncated.
TEST(WhereItWrites, MakesTheHiddenFileExclusivelyAndTruncatesNothing) {
  const test_support::ScratchDirectory fresh;
  const std::vector<std::string> created = opensIn(fresh);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].find("O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0666"), std::string::npos)
      << created[0];

  const test_support::ScratchDirectory over;
  test_support::writeFile(over.work() / kName, test_support::kEarlierResult);
  const std::vector<std::string> replaced = opensIn(over);
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_NE(replaced[0].find("\"corvane_out.txt\", O_WRONLY|O_CREAT|O_NOCTTY|O_CLOEXEC, 0666"),
            std::string::npos)
      << replaced[0];
  EXPECT_NE(replaced[1].find("O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0600"), std::string::npos)
      << replaced[1];
  for (const std::string& open : replaced) {
    EXPECT_EQ(open.find("O_TRUNC"), std::string::npos) << open;
  }
}

// A stop by signal while the hidden file is written removes it, and the program dies by that
// signal, so that the shell sees how it ended. strace delivers each signal as the third line is
// written. A signal that was ignored when the program started stays ignored.
TEST(WhereItWrites, RemovesTheHiddenFileAndDiesByTheSignalThatStopsIt) {
  const test_support::ScratchDirectory traced;
  test_support::writeFile(traced.work() / kName, test_support::kEarlierResult);
  const std::string cleanTrace = traced.outside("trace").string();
  ASSERT_EQ(test_support::runTraced(CORVANE_PATH, traced, cleanTrace, {}).status, 0);
  int thirdWrite = 0;
  int writes = 0;
  for (const test_support::TracedCall& call :
       test_support::callsOnFiles(test_support::readFile(cleanTrace), kFiles)) {
    if (call.name == "write" && ++writes == 3) {
      thirdWrite = call.occurrence;
    }
  }
  ASSERT_GT(thirdWrite, 0);
  struct Case {
    const char* name;
    int signal;
    bool ignored;  // by whoever started the program
  };
  const Case cases[] = {
      {"INT", SIGINT, false},   {"TERM", SIGTERM, false}, {"HUP", SIGHUP, false},
      {"QUIT", SIGQUIT, false}, {"INT", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ignored ? "an ignored SIG" : "SIG") + c.name);
    const test_support::ScratchDirectory scratch;
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    const std::string trace = scratch.outside("trace").string();
    std::vector<std::string> wrapper;
    if (c.ignored) {
      wrapper = {SUITE_ENV, std::string("--ignore-signal=") + c.name};
    }
    const test_support::RunResult run = test_support::runTraced(
        CORVANE_PATH, scratch, trace,
        {std::string("inject=write:signal=") + c.name + ":when=" + std::to_string(thirdWrite)},
        wrapper);
    if (c.ignored) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::builtInChoicesFile());
    } else {
      EXPECT_EQ(run.signal, c.signal) << run.err;
      EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
    }
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// Under a file-size limit the first write fails with EFBIG, instead of the program dying by
// SIGXFSZ without a word. The limit holds for every regular file the program writes, so its
// message goes to a pipe.
TEST(WhereItWrites, ReportsAFileSizeLimit) {
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
  const test_support::RunResult run =
      test_support::runShell(R"({ "$0" --fsize=0 -- "$1" 2>&1; echo "status $?"; } | cat)", scratch,
                             {SUITE_PRLIMIT, CORVANE_PATH});
  EXPECT_EQ(run.out,
            std::string("corvane: cannot write ") + kName + ": File too large\nstatus 1\n");
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// What is not a regular file is written in place, through the very object the kernel opened:
// standard output through a link to /dev/stdout, and a FIFO.
TEST(WhereItWrites, WritesInPlaceWhatIsNotARegularFile) {
  const test_support::ScratchDirectory piped;
  fs::create_symlink("/dev/stdout", piped.work() / kName);
  const test_support::RunResult run = test_support::runShell("\"$0\" | cat", piped, {CORVANE_PATH});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, test_support::builtInChoicesFile());
  EXPECT_EQ(fs::read_symlink(piped.work() / kName), "/dev/stdout");

  const test_support::ScratchDirectory scratch;
  const fs::path fifo = scratch.work() / kName;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for reading and writing, the FIFO neither blocks the program's open nor loses
  // what it holds when the program closes it.
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const test_support::RunResult wrote = test_support::runProgram(CORVANE_PATH, scratch);
  EXPECT_EQ(wrote.status, 0) << wrote.err;
  std::string content(4096, '\0');
  const ssize_t length = read(reader, content.data(), content.size());
  close(reader);
  content.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  EXPECT_EQ(content, test_support::builtInChoicesFile());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// The hidden name is cut to fit in NAME_MAX however long the name it stands in for.
TEST(WhereItWrites, ReplacesAFileOfTheLongestNameThroughALink) {
  const test_support::ScratchDirectory scratch;
  const std::string longName(250, 'x');
  test_support::writeFile(scratch.work() / longName, test_support::kEarlierResult);
  fs::create_symlink(longName, scratch.work() / kName);
  const test_support::RunResult run = test_support::runProgram(CORVANE_PATH, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(scratch.work() / longName), test_support::builtInChoicesFile());
  EXPECT_EQ(fs::read_symlink(scratch.work() / kName), longName);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
}

}  // namespace
