// Where a run of corvane writes and who may use what it leaves: as the shell's `>` would for the
// same user, with the kernel deciding which links are followed and what may be written, and a
// replaced file keeping its owner, group, bits and ACL. The output code is the same for every
// program, so these cases are tried with corvane alone. Other users are played with setpriv,
// which takes root, and run copies of the programs that any user may run: where that cannot be
// done these tests are skipped, as are those that need a namespace the system refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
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
#include "test_support/other_users.h"
#include "test_support/probes.h"
#include "test_support/program_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kName = "corvane_out.txt";
// The lock of runs at once beside it, in a folder others may write.
const std::string kLockName = std::string(".") + kName + ".lock";
const std::vector<test_support::SuiteFile> kFiles = {{kName, test_support::FileRole::kOutput}};

using test_support::kGroup;
using test_support::kOtherGroup;
using test_support::kOtherUser;
using test_support::kUser;
using test_support::Ownership;
using test_support::User;

// Runs corvane in a mount namespace of its own after `setup`; defined below, where it is
// described.
test_support::RunResult runIsolated(const test_support::ScratchDirectory& scratch,
                                    const std::string& setup);

// Hides from the run what it reads of /proc, the maps of its user namespace and its open files,
// when run by runIsolated: an empty file system over /proc/<pid>/fd, an empty file over each
// map. The sanitizers need the rest of /proc.
const char* const kHideProc =
    "mount -t tmpfs none /proc/$$/fd && ! test -e /proc/self/fd/0"
    " && mount --bind /dev/null /proc/$$/uid_map && test -c /proc/self/uid_map"
    " && mount --bind /dev/null /proc/$$/gid_map && test -c /proc/self/gid_map";

// Expects `run` to have written the choices file whole to `file`, where `err` is empty, or else
// to have been refused with the reason `err`, leaving the earlier result there.
void expectWroteOrRefused(const test_support::RunResult& run, const fs::path& file,
                          const std::string& err) {
  if (err.empty()) {
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(test_support::readFile(file), test_support::builtInChoicesFile());
  } else {
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.err, std::string("corvane: cannot write ") + kName + ": " + err + "\n");
    ASSERT_EQ(test_support::readFile(file), test_support::kEarlierResult);
  }
}

TEST(WhereItWrites, KeepsWhoMayUseAReplacedFile) {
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
       "Operation not permitted to keep the file's group",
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
  bool hidesProc = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withoutProc && !hidesProc) {
      const test_support::ScratchDirectory probe;
      const test_support::RunResult hidden = test_support::runCommand(
          {SUITE_UNSHARE, "--mount", "/bin/sh", "-c", std::string(kHideProc) + " && exec true"},
          probe);
      if (hidden.status != 0) {
        GTEST_SKIP() << "the rows without /proc need unshare --mount and mount, which fail here: "
                     << hidden.err;
      }
      hidesProc = true;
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
                                            {test_support::runnableByAnyone(CORVANE_PATH)});
    ASSERT_NO_FATAL_FAILURE(expectWroteOrRefused(run, file, c.err));
    test_support::expectOwnership(file, c.after);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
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
    const Ownership earlier = test_support::ownershipOf(file);

    const test_support::RunResult run = test_support::runProgram(CORVANE_PATH, scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(file), test_support::builtInChoicesFile());
    EXPECT_EQ(test_support::runShell(show, scratch).out, before.out);
    test_support::expectOwnership(file, earlier);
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
// signal, so that the shell sees how it ended: every signal whose default action ends a program
// (signal(7)) but SIGKILL and SIGSTOP, which no program can catch, and 32 and 33, which the C
// library keeps for itself, so that the real-time ones run from SIGRTMIN. strace delivers each as
// the third line is written. A signal that was ignored when the program started stays ignored,
// and so does SIGXFSZ, which the program ignores itself. AddressSanitizer's own handlers of
// SIGSEGV, SIGBUS and SIGFPE, which report and exit 1, are left out, and no core is dumped into
// the folder.
TEST(WhereItWrites, RemovesTheHiddenFileAndDiesByTheSignalThatStopsIt) {
  const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string("ASAN_OPTIONS=") +
                              (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                              ":detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
  const std::vector<std::string> plain = {SUITE_PRLIMIT, "--core=0", "--", SUITE_ENV, options};
  const test_support::ScratchDirectory traced;
  test_support::writeFile(traced.work() / kName, test_support::kEarlierResult);
  const std::string cleanTrace = traced.outside("trace").string();
  ASSERT_EQ(test_support::runTraced(CORVANE_PATH, traced, cleanTrace, {}, plain).status, 0);
  int thirdWrite = 0;
  int writes = 0;
  for (const test_support::TracedCall& call :
       test_support::callsOnFiles(test_support::readFile(cleanTrace), kFiles)) {
    if (call.name == "write" && ++writes == 3) {
      thirdWrite = call.occurrence;
    }
  }
  ASSERT_GT(thirdWrite, 0);
  enum class Outcome { kDies, kIgnoredByWhoStartedIt, kIgnoredByTheProgram };
  struct Case {
    std::string name;  // as strace and env take it
    int signal;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"HUP", SIGHUP, Outcome::kDies},
      {"INT", SIGINT, Outcome::kDies},
      {"QUIT", SIGQUIT, Outcome::kDies},
      {"ILL", SIGILL, Outcome::kDies},
      {"TRAP", SIGTRAP, Outcome::kDies},
      {"ABRT", SIGABRT, Outcome::kDies},
      {"BUS", SIGBUS, Outcome::kDies},
      {"FPE", SIGFPE, Outcome::kDies},
      {"USR1", SIGUSR1, Outcome::kDies},
      {"SEGV", SIGSEGV, Outcome::kDies},
      {"USR2", SIGUSR2, Outcome::kDies},
      {"PIPE", SIGPIPE, Outcome::kDies},
      {"ALRM", SIGALRM, Outcome::kDies},
      {"TERM", SIGTERM, Outcome::kDies},
      {"STKFLT", SIGSTKFLT, Outcome::kDies},
      {"XCPU", SIGXCPU, Outcome::kDies},
      {"VTALRM", SIGVTALRM, Outcome::kDies},
      {"PROF", SIGPROF, Outcome::kDies},
      {"IO", SIGIO, Outcome::kDies},
      {"PWR", SIGPWR, Outcome::kDies},
      {"SYS", SIGSYS, Outcome::kDies},
      {"XFSZ", SIGXFSZ, Outcome::kIgnoredByTheProgram},
      {"INT", SIGINT, Outcome::kIgnoredByWhoStartedIt},
  };
  // By number: strace's RTMIN is the kernel's first, which the C library keeps for itself.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    cases.push_back({std::to_string(signal), signal, Outcome::kDies});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE((c.outcome == Outcome::kIgnoredByWhoStartedIt ? "an ignored signal " : "signal ") +
                 c.name);
    const test_support::ScratchDirectory scratch;
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    const std::string trace = scratch.outside("trace").string();
    std::vector<std::string> wrapper = plain;
    if (c.outcome == Outcome::kIgnoredByWhoStartedIt) {
      wrapper.insert(wrapper.end() - 1, "--ignore-signal=" + c.name);  // env's options come first
    }
    const test_support::RunResult run = test_support::runTraced(
        CORVANE_PATH, scratch, trace,
        {"inject=write:signal=" + c.name + ":when=" + std::to_string(thirdWrite)}, wrapper);
    if (c.outcome == Outcome::kDies) {
      EXPECT_EQ(run.signal, c.signal) << run.err;
      EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::builtInChoicesFile());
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

// What is written in place has no earlier file to fall back on, but its failures are reported
// all the same: a close of a FIFO that fails ends the run with status 1 and the reason.
TEST(WhereItWrites, ReportsAFailedCloseOfWhatItWritesInPlace) {
  std::vector<int> readers;  // held open, so that neither open of the FIFO blocks
  const auto fifo = [&readers](const test_support::ScratchDirectory& scratch) {
    const fs::path path = scratch.work() / kName;
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    readers.push_back(open(path.c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_GE(readers.back(), 0);
  };
  // The close of the FIFO in a clean run: the how-manieth of the run's closes.
  int occurrence = 0;
  {
    const test_support::ScratchDirectory clean;
    ASSERT_NO_FATAL_FAILURE(fifo(clean));
    const std::string trace = clean.outside("trace").string();
    ASSERT_EQ(test_support::runTraced(CORVANE_PATH, clean, trace, {}).status, 0);
    for (const test_support::TracedCall& call :
         test_support::callsOnFiles(test_support::readFile(trace), kFiles)) {
      occurrence = call.name == "close" ? call.occurrence : occurrence;
    }
  }
  ASSERT_GT(occurrence, 0);
  const test_support::ScratchDirectory scratch;
  ASSERT_NO_FATAL_FAILURE(fifo(scratch));
  const test_support::RunResult run =
      test_support::runTraced(CORVANE_PATH, scratch, scratch.outside("trace").string(),
                              {"inject=close:error=EIO:when=" + std::to_string(occurrence)});
  for (const int reader : readers) {
    close(reader);
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName + ": Input/output error\n");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(scratch.work() / kName)));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// The lock of runs at once in a folder others may write goes once the name is taken; where its
// removal fails, the run reports it, with status 1 and the reason, though its file is in place
// by then: what it leaves may hold up the runs after it.
TEST(WhereItWrites, ReportsALockItCannotRemove) {
  const auto prepare = [](const test_support::ScratchDirectory& scratch) {
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    fs::permissions(scratch.work(), fs::perms(01777));
  };
  // The removal of the lock in a clean run: the how-manieth of the run's unlinkat calls.
  int occurrence = 0;
  {
    const test_support::ScratchDirectory clean;
    prepare(clean);
    const std::string trace = clean.outside("trace").string();
    ASSERT_EQ(test_support::runTraced(CORVANE_PATH, clean, trace, {}).status, 0);
    const std::string lock = kLockName + "\"";
    int unlinks = 0;
    for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
      if (line.rfind("unlinkat(", 0) == 0) {
        ++unlinks;
        occurrence = line.find(lock) != std::string::npos ? unlinks : occurrence;
      }
    }
  }
  ASSERT_GT(occurrence, 0) << "a clean run removes no lock";
  const test_support::ScratchDirectory scratch;
  prepare(scratch);
  const test_support::RunResult run =
      test_support::runTraced(CORVANE_PATH, scratch, scratch.outside("trace").string(),
                              {"inject=unlinkat:error=EIO:when=" + std::to_string(occurrence)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName + ": Input/output error\n");
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::builtInChoicesFile());
  EXPECT_TRUE(fs::exists(scratch.work() / kLockName));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
  fs::permissions(scratch.work(), fs::perms(0755));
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

namespace {

// A fresh scratch folder, with an earlier choices file in it when `earlier`.
void holdAnEarlierFile(const test_support::ScratchDirectory& scratch, bool earlier) {
  if (earlier) {
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
  }
}

// Runs corvane in `scratch` in a mount namespace of its own, after `setup`, shell commands run
// in the process that then becomes corvane.
test_support::RunResult runIsolated(const test_support::ScratchDirectory& scratch,
                                    const std::string& setup) {
  return test_support::runCommand(
      {SUITE_UNSHARE, "--mount", "/bin/sh", "-c", setup + " && exec \"$0\"", CORVANE_PATH},
      scratch);
}

}  // namespace

// Any number of runs of the three programs at once in one folder, as make -j or overlapping
// cron jobs start them, each succeed and leave whole files and nothing else: in a folder of
// root's, which takes one rename; as another user, in one they may write and enter but not list,
// which others may write too, and so takes the lock; and in a sticky folder that anyone may
// write while a reader holds a flock of each file, which the runs do not wait for.
TEST(WhereItWrites, RunsAtOnceInOneFolderAllSucceed) {
  struct Case {
    const char* name;
    bool asUser;  // run as another user, who owns the folder, else as root
    fs::perms folder;
    bool reader;  // a reader holds a flock of each file as the runs start
  };
  const Case cases[] = {
      {"a folder of root's", false, fs::perms(0700), false},
      {"a sticky folder, beside a reader's flock", false, fs::perms(01777), true},
      {"a user's folder they may not list", true, fs::perms(0333), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows as root have run by now.
    if (c.asUser) {
      SKIP_UNLESS_ROOT();
    }
    const test_support::ScratchDirectory scratch;
    std::optional<User> user;
    std::vector<std::string> programs = {CORVANE_PATH, LESTRIN_PATH, MIRRAT_PATH};
    if (c.asUser) {
      user = User{kUser, kGroup, {}};
      test_support::openToOtherUsers(scratch);
      ASSERT_EQ(chown(scratch.work().c_str(), kUser, kGroup), 0);
      for (std::string& program : programs) {
        program = test_support::runnableByAnyone(program);
      }
    }
    for (const std::string& program : programs) {
      ASSERT_EQ(test_support::runAs(user, scratch, {program}).status, 0) << program;
    }
    fs::permissions(scratch.work(), c.folder);
    // A reader's shared flock of each file, held while all the runs start.
    std::vector<int> readers;
    for (const char* file : {"corvane_out.txt", "lestrin_out.txt", "output.txt"}) {
      if (c.reader) {
        readers.push_back(open((scratch.work() / file).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(readers.back(), LOCK_SH), 0);
      }
    }
    const test_support::RunResult run =
        test_support::runAs(user, scratch,
                            {"/bin/sh", "-c",
                             R"(runs=""
            for loop in 1 2 3 4 5 6 7 8; do
              ( for run in $(seq 12); do "$0" || echo "$0"; "$1" || echo "$1"; done ) &
              runs="$runs $!"
              ( for run in $(seq 12); do "$2" || echo "$2"; done ) &
              runs="$runs $!"
            done
            wait $runs)",
                             programs[0], programs[1], programs[2]});
    for (const int reader : readers) {
      close(reader);
    }
    fs::permissions(scratch.work(), fs::perms(0755));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test_support::readFile(scratch.work() / "corvane_out.txt"),
              test_support::builtInChoicesFile());
    EXPECT_EQ(test_support::readFile(scratch.work() / "lestrin_out.txt"),
              test_support::builtInTableList());
    EXPECT_EQ(test_support::readFile(scratch.work() / "output.txt"),
              test_support::builtInTotalsFile());
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 3u);
  }
}

// The command that runs `command` in the work folder of `scratch`, wherever it is started.
std::vector<std::string> inWorkOf(const test_support::ScratchDirectory& scratch,
                                  const std::vector<std::string>& command) {
  std::vector<std::string> inWork = {"/bin/sh", "-c", R"(cd "$0" && exec "$@")",
                                     scratch.work().string()};
  inWork.insert(inWork.end(), command.begin(), command.end());
  return inWork;
}

// One run is held by strace inside its commit while another runs in the same folder. Where only
// root writes the folder, the held run has flushed its file and holds nothing: the other runs to
// its end, and the held one, which finds the name changed, looks again and takes it after it.
// Where others may write the folder, the held run has exchanged the names and holds the lock:
// the other waits for it, and goes on once the held run does; a lock held longer than a run
// waits fails that run alone, which leaves everything as it found it.
TEST(WhereItWrites, RunsAtOnceSucceedBesideARunStoppedInItsCommit) {
  enum class Other { kRunsToItsEnd, kWaitsForTheLock, kGivesUp };
  struct Case {
    const char* name;
    fs::perms folder;
    const char* stop;  // where the held run stops
    Other other;
  };
  const Case cases[] = {
      {"a folder of root's, held after its flush", fs::perms(0700),
       "inject=fsync:signal=STOP:when=1", Other::kRunsToItsEnd},
      {"a sticky folder, held after the exchange", fs::perms(01777),
       "inject=renameat2:signal=STOP:when=1", Other::kWaitsForTheLock},
      {"a sticky folder, held after the exchange for longer than a run waits", fs::perms(01777),
       "inject=renameat2:signal=STOP:when=1", Other::kGivesUp},
  };
  const std::string& whole = test_support::builtInChoicesFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const test_support::ScratchDirectory other;  // for the other run's own output and trace
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    fs::permissions(scratch.work(), c.folder);
    const std::string otherTrace = other.outside("trace").string();
    pid_t waiting = -1;
    const auto whileHeld = [&] {
      if (c.other == Other::kWaitsForTheLock) {
        waiting = test_support::startCommand(
            inWorkOf(scratch, test_support::tracedCommand(CORVANE_PATH, otherTrace, {})), other);
        // Seen trying the lock and finding it taken, the other run is left waiting.
        bool refused = false;
        for (int poll = 0; poll < 10000 && !refused; ++poll) {
          std::error_code ignored;
          if (fs::exists(otherTrace, ignored)) {
            for (const std::string& line :
                 test_support::linesOf(test_support::readFile(otherTrace))) {
              refused = refused || (line.rfind("linkat(", 0) == 0 &&
                                    line.find(".lock\", 0) = -1 EEXIST") != std::string::npos);
            }
          }
          usleep(1000);
        }
        ASSERT_TRUE(refused) << "the other run never tried the lock";
        return;
      }
      const test_support::RunResult ran =
          test_support::runCommand(inWorkOf(scratch, {CORVANE_PATH}), other);
      if (c.other == Other::kRunsToItsEnd) {
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(test_support::readFile(scratch.work() / kName), whole);
      } else {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, std::string("corvane: cannot write ") + kName +
                               ": File locked by another run for too long\n");
        // The held run's file, its hidden name, which holds the earlier file, and its lock.
        EXPECT_EQ(test_support::readFile(scratch.work() / kName), whole);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 3u);
      }
    };
    const std::string trace = scratch.outside("trace").string();
    const test_support::RunResult held =
        test_support::runTracedStoppingAt(CORVANE_PATH, scratch, trace, c.stop, whileHeld);
    EXPECT_EQ(held.status, 0) << held.err;
    if (waiting > 0) {
      const test_support::RunResult waited = test_support::finishCommand(waiting, other);
      EXPECT_EQ(waited.status, 0) << waited.err;
    }
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), whole);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    fs::permissions(scratch.work(), fs::perms(0755));
  }
}

// A run slower than those beside it: strace stops it after every flush, and each time another
// run replaces the file in full before it goes on, so that the name has changed whenever the
// slow run comes to take it. A file another run has just put there has the access the slow run's
// file already carries: it looks again without flushing again, and takes the name, in a folder
// of root's, with one rename, and in a sticky one, through the lock.
TEST(WhereItWrites, RunsAtOnceSucceedBesideRunsThatCommitWhileOneFlushes) {
  const fs::perms folders[] = {fs::perms(0700), fs::perms(01777)};
  const std::string& whole = test_support::builtInChoicesFile();
  for (const fs::perms folder : folders) {
    SCOPED_TRACE(testing::Message()
                 << "a folder of mode " << std::oct << static_cast<unsigned>(folder));
    const test_support::ScratchDirectory scratch;
    const test_support::ScratchDirectory other;  // for the other runs' own output
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    fs::permissions(scratch.work(), folder);
    const auto whileStopped = [&] {
      const test_support::RunResult ran =
          test_support::runCommand(inWorkOf(scratch, {CORVANE_PATH}), other);
      EXPECT_EQ(ran.status, 0) << ran.err;
    };
    const test_support::RunResult slow =
        test_support::runTracedStoppingAt(CORVANE_PATH, scratch, scratch.outside("trace").string(),
                                          "inject=fsync:signal=STOP", whileStopped);
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), whole);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    fs::permissions(scratch.work(), fs::perms(0755));
  }
}

// A run killed inside its commit, as it comes to the exchange, in a folder others may write,
// leaves its lock; the next run, of the same user or of another who may remove it, sees that no
// run holds the lock's flock any more, removes it and replaces the file, rather than wait for it
// in vain.
TEST(WhereItWrites, RunsAtOnceSucceedAfterARunKilledInItsCommit) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* name;
    User killed;
    User next;
  };
  const Case cases[] = {
      {"the same user", User{kUser, kGroup, {}}, User{kUser, kGroup, {}}},
      // In the file's group, which a user who is not its owner must keep.
      {"another user", User{kUser, kGroup, {}}, User{kOtherUser, kOtherGroup, {kGroup}}},
  };
  const std::string& corvane = test_support::runnableByAnyone(CORVANE_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    test_support::openToOtherUsers(scratch);
    fs::permissions(scratch.work(), fs::perms(0777));
    const fs::path file = scratch.work() / kName;
    test_support::writeFile(file, test_support::kEarlierResult);
    ASSERT_EQ(chown(file.c_str(), kUser, kGroup), 0);
    fs::permissions(file, fs::perms(0666));
    const test_support::RunResult killed = test_support::runAs(
        c.killed, scratch,
        {SUITE_STRACE, "-o", "/dev/null", "-e", "inject=renameat2:signal=KILL:when=1", corvane});
    ASSERT_EQ(killed.signal, SIGKILL);  // strace ends as the program it runs did
    const fs::path lock = scratch.work() / kLockName;
    ASSERT_TRUE(fs::exists(lock)) << "the killed run left no lock";
    const test_support::RunResult next = test_support::runAs(c.next, scratch, {corvane});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(test_support::readFile(file), test_support::builtInChoicesFile());
    EXPECT_FALSE(fs::exists(lock));
    // And the killed run's hidden file, which a SIGKILL leaves.
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
  }
}

// The user whose file root replaces in a sticky folder of theirs owns the hidden file too, once
// it has their access, and so may move it and put a FIFO under its name, then change the name
// the run is to take. The run never opens the hidden file again by its name, which would block
// on the FIFO: it keeps to its own descriptors, finds its hidden file gone, and starts over.
TEST(WhereItWrites, NeverOpensItsHiddenFileAgainByName) {
  SKIP_UNLESS_ROOT();
  const test_support::ScratchDirectory scratch;
  test_support::openToOtherUsers(scratch);
  const fs::path& work = scratch.work();
  const fs::path file = work / kName;
  test_support::writeFile(file, test_support::kEarlierResult);
  ASSERT_EQ(chown(file.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chown(work.c_str(), kUser, kGroup), 0);
  fs::permissions(work, fs::perms(01777));
  std::string hidden;
  const auto plant = [&] {
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("." + std::string(kName) + ".", 0) == 0) {
        hidden = name;
      }
    }
    ASSERT_FALSE(hidden.empty());
    fs::rename(work / hidden, work / "moved");
    ASSERT_EQ(mkfifo((work / hidden).c_str(), 0600), 0);
    ASSERT_EQ(lchown((work / hidden).c_str(), kUser, kGroup), 0);
    test_support::writeFile(work / "theirs", "theirs\n");
    ASSERT_EQ(chown((work / "theirs").c_str(), kUser, kGroup), 0);
    fs::rename(work / "theirs", file);
  };
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTracedStoppingAt(
      CORVANE_PATH, scratch, trace, "inject=fsync:signal=STOP:when=1",
      [&] { ASSERT_NO_FATAL_FAILURE(plant()); });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(file), test_support::builtInChoicesFile());
  EXPECT_EQ(test_support::ownershipOf(file).uid, kUser);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(work / hidden)));
  EXPECT_EQ(test_support::entriesIn(work), 3u);  // the file, the FIFO and what was moved
  int opens = 0;
  for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
    if (line.rfind("openat(", 0) == 0 && line.find('"' + hidden + '"') != std::string::npos) {
      ++opens;
    }
  }
  EXPECT_EQ(opens, 1) << "the hidden file was opened again by its name";
  fs::permissions(work, fs::perms(0755));
}

// A run that exits 0 has its file on disk: every write to the hidden file comes before its
// flush, the flush before the name is taken, and that before the flush of the folder, the last
// call on any of them. Where only the user may write the folder, the name is taken with one
// rename after the check; where others may too, a new name with a rename that never replaces and
// a file with an exchange. Where the file system refuses those flags, a new name is taken with a
// second link, which is as atomic, and a file with a plain rename after the check.
TEST(WhereItWrites, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  const std::vector<std::string> writes(7, "write");
  struct Case {
    const char* name;
    bool earlier;
    bool shared;  // a folder that others may write
    std::vector<std::string> injections;
    std::vector<std::string> renames;  // the calls that put the file under its name
  };
  const Case cases[] = {
      {"a new name", false, false, {}, {"renameat"}},
      {"over an earlier file", true, false, {}, {"renameat"}},
      {"a new name in a shared folder", false, true, {}, {"renameat2"}},
      {"over an earlier file in a shared folder", true, true, {}, {"renameat2"}},
      {"a new name in a shared folder, the flags refused",
       false,
       true,
       {"inject=renameat2:error=EINVAL"},
       {"renameat2", "linkat"}},
      {"over an earlier file in a shared folder, the flags refused",
       true,
       true,
       {"inject=renameat2:error=EINVAL"},
       {"renameat2", "renameat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    holdAnEarlierFile(scratch, c.earlier);
    if (c.shared) {
      fs::permissions(scratch.work(), fs::perms(0777));
    }
    const std::string trace = scratch.outside("trace").string();
    const test_support::RunResult run =
        test_support::runTraced(CORVANE_PATH, scratch, trace, c.injections);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::builtInChoicesFile());
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    const std::string folder = "<" + fs::canonical(scratch.work()).string() + ">";
    std::vector<std::string> order;
    for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
      const bool onHidden = line.find("/." + std::string(kName) + ".") != std::string::npos;
      if (line.rfind("write(", 0) == 0 && onHidden) {
        order.emplace_back("write");
      } else if (line.rfind("fsync(", 0) == 0) {
        order.emplace_back(onHidden                                 ? "fsync file"
                           : line.find(folder) != std::string::npos ? "fsync folder"
                                                                    : line);
      } else if ((line.rfind("rename", 0) == 0 || line.rfind("link", 0) == 0) &&
                 line.find(".lock") == std::string::npos) {  // the lock's own name is not one
        order.push_back(line.substr(0, line.find('(')));
      }
    }
    std::vector<std::string> expected = writes;
    expected.emplace_back("fsync file");
    expected.insert(expected.end(), c.renames.begin(), c.renames.end());
    expected.emplace_back("fsync folder");
    EXPECT_EQ(order, expected);
  }
}

// Why bindfs cannot mount a folder here, before trying, or "" where it may.
std::string whyNoBindfs() {
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    return why;
  }
  if (std::system("command -v bindfs >/dev/null") != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    return "needs bindfs (Debian's bindfs) and /dev/fuse";
  }
  return "";
}

// Runs `command` in the work folder with `source` mounted over it by bindfs, a FUSE file
// system, in a mount namespace of its own; gives status 77 where bindfs cannot mount.
test_support::RunResult onBindfs(const test_support::ScratchDirectory& scratch,
                                 const fs::path& source, const std::vector<std::string>& command) {
  std::vector<std::string> mounted = {SUITE_UNSHARE,
                                      "--mount",
                                      "/bin/sh",
                                      "-c",
                                      R"(bindfs "$1" . || exit 77
                                         work=$PWD && shift && (cd "$work" && "$@")
                                         status=$?
                                         cd / && umount "$work" && exit $status)",
                                      "sh",
                                      source.string()};
  mounted.insert(mounted.end(), command.begin(), command.end());
  return test_support::runCommand(mounted, scratch);
}

// On a file system that refuses renameat2's flags, as FUSE file systems such as bindfs do, a
// new name in a folder others may write is taken with a second link, which, like the flag, fails
// rather than replace what another program put there meanwhile, and a file is checked and then
// renamed over, under the lock of runs at once.
TEST(WhereItWrites, TakesTheNameWhereTheFileSystemRefusesTheFlags) {
  if (const std::string why = whyNoBindfs(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    bool earlier;
    std::vector<std::string> calls;  // the calls that took the name, with their results
  };
  const Case cases[] = {
      {"a new name", false, {"renameat2 -1 EINVAL", "linkat 0"}},
      {"over an earlier file", true, {"renameat2 -1 EINVAL", "renameat 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path source = scratch.outside("source");  // what the mount shows in the work folder
    fs::create_directory(source);
    fs::permissions(source, fs::perms(0777));
    if (c.earlier) {
      test_support::writeFile(source / kName, test_support::kEarlierResult);
    }
    const std::string trace = scratch.outside("trace").string();
    const test_support::RunResult run =
        onBindfs(scratch, source,
                 {SUITE_STRACE, "-o", trace, "-e", "trace=renameat2,linkat,renameat", "-E",
                  "ASAN_OPTIONS=detect_leaks=0", CORVANE_PATH});
    if (run.status == 77) {
      GTEST_SKIP() << "bindfs cannot mount here: " << run.err;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(source / kName), test_support::builtInChoicesFile());
    EXPECT_EQ(test_support::entriesIn(source), 1u);
    std::vector<std::string> calls;
    for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
      const std::size_t result = line.rfind(") = ");
      // The lock's own name, in the folder that others may write, is not one of them.
      if (result != std::string::npos && line.find(".lock") == std::string::npos) {
        const std::string value = line.substr(result + 4);
        calls.push_back(line.substr(0, line.find('(')) + " " + value.substr(0, value.find(" (")));
      }
    }
    EXPECT_EQ(calls, c.calls);
  }
}

// On a FUSE file system such as bindfs, which may give each name of a file a file of its own in
// the kernel, a flock taken through one name does not hold off one through another: a lock whose
// flock is free there may still be held, and is waited for, and given up on, never removed.
TEST(WhereItWrites, WaitsForALockItCannotTellAbandonedOnFuse) {
  if (const std::string why = whyNoBindfs(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const test_support::ScratchDirectory scratch;
  const fs::path source = scratch.outside("source");
  fs::create_directory(source);
  fs::permissions(source, fs::perms(0777));
  test_support::writeFile(source / kName, test_support::kEarlierResult);
  const fs::path lock = source / kLockName;
  test_support::writeFile(lock, "");
  const test_support::RunResult run = onBindfs(scratch, source, {CORVANE_PATH});
  if (run.status == 77) {
    GTEST_SKIP() << "bindfs cannot mount here: " << run.err;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName +
                         ": File locked by another run for too long\n");
  EXPECT_EQ(test_support::readFile(source / kName), test_support::kEarlierResult);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(test_support::entriesIn(source), 2u);
}

// Without /proc/self/fd, as in a chroot or a container without /proc, a link is followed one
// readlink at a time to find the folder of the file that the kernel's open gave, which must be
// that very file. An empty file system over the run's own /proc/<pid>/fd hides it (the
// sanitizers need the rest of /proc).
TEST(WhereItWrites, FindsTheFileBehindALinkWithoutProc) {
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    const char* link;    // what corvane_out.txt names, from the work directory
    const char* second;  // a second link, ../elsewhere/second, or null
    bool earlier;        // whether ../elsewhere/target.txt is there before the run
  };
  const Case cases[] = {
      {"a link to a file", "../elsewhere/target.txt", nullptr, true},
      {"a link that names nothing yet", "../elsewhere/target.txt", nullptr, false},
      {"a link to a link", "../elsewhere/second", "target.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path elsewhere = scratch.outside("elsewhere");
    fs::create_directory(elsewhere);
    if (c.earlier) {
      test_support::writeFile(elsewhere / "target.txt", test_support::kEarlierResult);
    }
    if (c.second != nullptr) {
      fs::create_symlink(c.second, elsewhere / "second");
    }
    fs::create_symlink(c.link, scratch.work() / kName);
    struct stat before {};
    stat((elsewhere / "target.txt").c_str(), &before);
    const test_support::RunResult run =
        runIsolated(scratch, "mount -t tmpfs none /proc/$$/fd && ! test -e /proc/self/fd/0");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(elsewhere / "target.txt"), test_support::builtInChoicesFile());
    EXPECT_EQ(fs::read_symlink(scratch.work() / kName), c.link);
    // Replaced, not written over.
    struct stat after {};
    ASSERT_EQ(stat((elsewhere / "target.txt").c_str(), &after), 0);
    EXPECT_TRUE(!c.earlier || after.st_ino != before.st_ino);
    EXPECT_EQ(test_support::entriesIn(elsewhere), c.second != nullptr ? 2u : 1u);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

namespace {

// A mark that chattr sets on a folder, by its name and chattr's letter, and the reason a
// run is refused in a folder so marked.
struct FolderMarkKind {
  const char* name;
  char letter;
  const char* reason;
};

// Append-only keeps every entry made in the folder, so a hidden file could neither take the name
// nor go again; immutable takes no entry at all.
const FolderMarkKind kFolderMarks[] = {
    {"append-only", 'a', "Operation not permitted in an append-only folder"},
    {"immutable", 'i', "Operation not permitted in an immutable folder"},
};

// A folder's mark, set with chattr for as long as this lives and taken off again however the
// test ends, so that the scratch folder can be removed.
class FolderMark {
 public:
  FolderMark(fs::path folder, char letter) : folder_(std::move(folder)), letter_(letter) {
    set_ = std::system(command('+').c_str()) == 0;
  }
  ~FolderMark() {
    if (set_ && std::system(command('-').c_str()) != 0) {
      ADD_FAILURE() << "cannot take the mark off " << folder_ << " again (chattr -" << letter_
                    << ")";
    }
  }
  FolderMark(const FolderMark&) = delete;
  FolderMark& operator=(const FolderMark&) = delete;

  // Whether chattr set the mark.
  [[nodiscard]] bool set() const { return set_; }

 private:
  [[nodiscard]] std::string command(char sign) const {
    return std::string("chattr ") + sign + letter_ + " '" + folder_.string() + "' 2>/dev/null";
  }

  fs::path folder_;
  char letter_;
  bool set_ = false;
};

// Why chattr cannot set every mark of kFolderMarks on a folder here, or empty where it can.
std::string whyFoldersCannotBeMarked() {
  for (const FolderMarkKind& mark : kFolderMarks) {
    const test_support::ScratchDirectory probe;
    const FolderMark marked(probe.work(), mark.letter);
    if (!marked.set()) {
      return std::string("this file system or user cannot mark a folder ") + mark.name +
             " (chattr +" + mark.letter + ")";
    }
  }
  return "";
}

// Runs corvane as `user` (root when empty) in a fresh folder marked `mark`, with an earlier file
// of the user's there when `earlier`, the folder one the user may write and enter but not list
// when `unlisted`; expects the run refused with the mark's reason and everything left as it was.
void expectRefusedInAMarkedFolder(const FolderMarkKind& mark, bool earlier, bool unlisted,
                                  const std::optional<User>& user) {
  const test_support::ScratchDirectory scratch;
  if (user) {
    test_support::openToOtherUsers(scratch);
    ASSERT_EQ(chown(scratch.work().c_str(), user->uid, user->gid), 0);
  }
  if (earlier) {
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    ASSERT_EQ(chown((scratch.work() / kName).c_str(), user ? user->uid : 0, user ? user->gid : 0),
              0);
  }
  ASSERT_EQ(chmod(scratch.work().c_str(), unlisted ? 0333 : 0755), 0);
  const FolderMark marked(scratch.work(), mark.letter);
  ASSERT_TRUE(marked.set()) << "chattr +" << mark.letter << " failed";
  // Root runs the program where it was built; another user, a copy they may run.
  const test_support::RunResult run = test_support::runAs(
      user, scratch, {user ? test_support::runnableByAnyone(CORVANE_PATH) : CORVANE_PATH});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName + ": " + mark.reason + "\n");
  EXPECT_EQ(test_support::entriesIn(scratch.work()), earlier ? 1u : 0u);
  if (earlier) {
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), test_support::kEarlierResult);
  }
}

}  // namespace

// A folder marked append-only or immutable could take no replacement: the run is refused before
// it makes anything, for a new name and over an earlier file.
TEST(WhereItWrites, RefusesAMarkedFolderBeforeMakingAnything) {
  if (const std::string why = whyFoldersCannotBeMarked(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* name;
    bool earlier;
  };
  const Case cases[] = {
      {"a new name", false},
      {"over an earlier file", true},
  };
  for (const FolderMarkKind& mark : kFolderMarks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mark.name) + ", " + c.name);
      ASSERT_NO_FATAL_FAILURE(expectRefusedInAMarkedFolder(mark, c.earlier, false, {}));
    }
  }
}

// The same refusal as another user, over their file in a folder they may write and enter but
// not list, where the mark is read through a descriptor opened only as a place.
TEST(WhereItWrites, RefusesAMarkedFolderTheUserMayNotListBeforeMakingAnything) {
  SKIP_UNLESS_ROOT();
  if (const std::string why = whyFoldersCannotBeMarked(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const FolderMarkKind& mark : kFolderMarks) {
    SCOPED_TRACE(mark.name);
    ASSERT_NO_FATAL_FAILURE(
        expectRefusedInAMarkedFolder(mark, true, true, User{kUser, kGroup, {}}));
  }
}

// A regular file that no folder entry holds, or that is one of the kernel's settings, is
// written in place as `>` writes it, and ends where the new content ends.
TEST(WhereItWrites, WritesInPlaceARegularFileThatNoFolderHolds) {
  const test_support::ScratchDirectory unnamed;
  fs::create_symlink("/dev/stdout", unnamed.work() / kName);
  // Standard output is a file whose only name is removed before the run; its earlier content is
  // longer than the new one.
  const test_support::RunResult run = test_support::runShell(
      R"(exec 3>../unnamed 4<../unnamed && rm ../unnamed && printf '%0300d\n' 0 >&3 &&
         "$0" >&3 && cat <&4)",
      unnamed, {CORVANE_PATH});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, test_support::builtInChoicesFile());
  EXPECT_EQ(test_support::entriesIn(unnamed.work()), 1u);

  const test_support::ScratchDirectory setting;
  fs::create_symlink("/proc/self/comm", setting.work() / kName);
  const test_support::RunResult named = test_support::runProgram(CORVANE_PATH, setting);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(fs::read_symlink(setting.work() / kName), "/proc/self/comm");
  EXPECT_EQ(test_support::entriesIn(setting.work()), 1u);
}

// A file mounted over the name, as a bind mount of one file is, cannot be renamed over: it is
// written in place too.
TEST(WhereItWrites, WritesInPlaceAFileMountedOverTheName) {
  if (const std::string& why = test_support::whyNoMountNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const test_support::ScratchDirectory mounted;
  test_support::writeFile(mounted.work() / kName, test_support::kEarlierResult);
  test_support::writeFile(mounted.outside("source"), test_support::kEarlierResult);
  const test_support::RunResult bound =
      runIsolated(mounted, "mount --bind ../source " + std::string(kName));
  EXPECT_EQ(bound.status, 0) << bound.err;
  EXPECT_EQ(test_support::readFile(mounted.outside("source")), test_support::builtInChoicesFile());
  EXPECT_EQ(test_support::readFile(mounted.work() / kName), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(mounted.work()), 1u);
}

// An empty earlier file is replaced as any other.
TEST(WhereItWrites, ReplacesAnEmptyEarlierFile) {
  const test_support::ScratchDirectory empty;
  test_support::writeFile(empty.work() / kName, "");
  EXPECT_EQ(test_support::runProgram(CORVANE_PATH, empty).status, 0);
  EXPECT_EQ(test_support::readFile(empty.work() / kName), test_support::builtInChoicesFile());
}

// A file with a second hard link gets a new file under its name; the second name keeps the
// earlier content.
TEST(WhereItWrites, ReplacesAFileWithASecondLinkWhichKeepsTheEarlierContent) {
  const test_support::ScratchDirectory linked;
  test_support::writeFile(linked.work() / kName, test_support::kEarlierResult);
  fs::create_hard_link(linked.work() / kName, linked.outside("second"));
  EXPECT_EQ(test_support::runProgram(CORVANE_PATH, linked).status, 0);
  EXPECT_EQ(test_support::readFile(linked.work() / kName), test_support::builtInChoicesFile());
  EXPECT_EQ(test_support::readFile(linked.outside("second")), test_support::kEarlierResult);
}

// Without random bytes there is no hidden name and so no replacement: the run fails with the
// reason getrandom gave, and leaves the earlier file as it was and nothing beside it.
TEST(WhereItWrites, FailsWithoutRandomBytesForTheHiddenNameAndLeavesTheFile) {
  const test_support::ScratchDirectory noRandom;
  test_support::writeFile(noRandom.work() / kName, test_support::kEarlierResult);
  const test_support::RunResult failed = test_support::runCommand(
      {SUITE_STRACE, "-o", "/dev/null", "-e", "trace=getrandom", "-e", "inject=getrandom:error=EIO",
       "-E", "ASAN_OPTIONS=detect_leaks=0", CORVANE_PATH},
      noRandom);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, std::string("corvane: cannot write ") + kName + ": Input/output error\n");
  EXPECT_EQ(test_support::readFile(noRandom.work() / kName), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(noRandom.work()), 1u);
}

// A folder this user may enter but not list is flushed with the whole system.
TEST(WhereItWrites, ReplacesAFileInAFolderTheUserMayNotList) {
  SKIP_UNLESS_ROOT();
  const test_support::ScratchDirectory unlisted;
  test_support::openToOtherUsers(unlisted);
  test_support::writeFile(unlisted.work() / kName, test_support::kEarlierResult);
  ASSERT_EQ(chown(unlisted.work().c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chown((unlisted.work() / kName).c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(unlisted.work().c_str(), 0333), 0);
  const test_support::RunResult run = test_support::runAs(
      User{kUser, kGroup, {}}, unlisted, {test_support::runnableByAnyone(CORVANE_PATH)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(unlisted.work() / kName), test_support::builtInChoicesFile());
  EXPECT_EQ(test_support::entriesIn(unlisted.work()), 1u);
}

// A file the user may write in a folder that takes no new file: `>` would write it, so the
// message says that only the new file beside it was refused.
TEST(WhereItWrites, SaysWhyAFileItMayWriteCannotBeReplaced) {
  SKIP_UNLESS_ROOT();
  const test_support::ScratchDirectory scratch;
  test_support::openToOtherUsers(scratch);
  const fs::path file = scratch.work() / kName;
  test_support::writeFile(file, test_support::kEarlierResult);
  ASSERT_EQ(chown(file.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chown(scratch.work().c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(scratch.work().c_str(), 0555), 0);
  const User user = {kUser, kGroup, {}};
  ASSERT_EQ(test_support::runAs(user, scratch, {"/bin/sh", "-c", "echo x >>\"$0\"", kName}).status,
            0);
  test_support::writeFile(file, test_support::kEarlierResult);
  const test_support::RunResult run =
      test_support::runAs(user, scratch, {test_support::runnableByAnyone(CORVANE_PATH)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("corvane: cannot write ") + kName +
                         ": Permission denied to create a new file in its folder\n");
  EXPECT_EQ(test_support::readFile(file), test_support::kEarlierResult);
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
}

// In a user namespace that maps ids 0 and 65534, the kernel's overflow id, an owner or group
// the namespace cannot name reads as 65534 too: it is one the run cannot keep, never given to the
// namespace's own 65534. An owner becomes the run's; a group fails the run.
TEST(WhereItWrites, KeepsNoOwnerOrGroupThatTheUserNamespaceCannotName) {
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
      {"a group it cannot name",
       kGroup,
       "Operation not permitted to keep the file's group",
       {kUser, kGroup, 06666}},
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
         "while [ ! -e ../go ]; do sleep 0.01; done; exec \"$0\"", CORVANE_PATH},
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

// A link in a folder whose path is longer than PATH_MAX, where `>` still writes: /proc cannot
// name such a folder, so the file is found by following the link from the folder itself. The
// chain of folders is made, used and looked at one step at a time from the shell, since no path
// from the scratch folder reaches that deep; rm -rf removes it, which std::filesystem cannot.
TEST(WhereItWrites, ReplacesAFileThroughALinkInAFolderPastPathMax) {
  const test_support::ScratchDirectory scratch;
  struct DeepTree {
    const test_support::ScratchDirectory& scratch;
    ~DeepTree() { test_support::runShell("rm -rf deep", scratch); }
  } const deepTree{scratch};
  const test_support::RunResult run = test_support::runShell(
      R"sh(level=$(printf '%0200d' 0)
         mkdir deep && cd -P deep || exit 1
         for step in $(seq 25); do mkdir "$level" && cd -P "$level" || exit 1; done
         [ "${#PWD}" -gt 4096 ] || { echo "only ${#PWD} bytes deep"; exit 1; }
         printf '%s' "$1" >earlier.txt && ln -s earlier.txt corvane_out.txt || exit 1
         "$0"; echo "status $?"
         echo "link $(readlink corvane_out.txt)"
         echo "entries" $(ls -A)
         cat earlier.txt)sh",
      scratch, {CORVANE_PATH, test_support::kEarlierResult});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "status 0\nlink earlier.txt\nentries corvane_out.txt earlier.txt\n" +
                         test_support::builtInChoicesFile());
}
