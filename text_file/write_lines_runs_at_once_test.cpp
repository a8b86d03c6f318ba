// Runs of line_writer at once in one folder, as make -j or overlapping cron jobs start them:
// the name taken with one rename where only the user may write the folder, and under the lock
// of runs at once where others may too; that lock left, reported or removed; and the order in
// which the file and its folder are flushed. A run is held in its commit by strace while the
// others act, never left to a race. Other users are played with setpriv, which takes root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/io_faults.h"
#include "test_support/other_users.h"
#include "test_support/program_run.h"
#include "text_file/line_writer_testing.h"

namespace {

namespace fs = std::filesystem;

using line_writer_testing::kLockName;
using line_writer_testing::kName;
using line_writer_testing::kWritten;
using line_writer_testing::occurrenceOf;
using line_writer_testing::refusal;
using test_support::kGroup;
using test_support::kOtherGroup;
using test_support::kOtherUser;
using test_support::kUser;
using test_support::User;

// Runs `writer` as `user` on each of `files`, three of them, in 16 loops at once, each making
// six runs in a row: the first two files from eight loops, the third from the other eight. Each
// run that fails prints its file.
test_support::RunResult burstOfRuns(const std::optional<User>& user,
                                    const test_support::ScratchDirectory& scratch,
                                    const std::string& writer, const char* const (&files)[3]) {
  return test_support::runAs(user, scratch,
                             {"/bin/sh", "-c",
                              R"(runs=""
            for loop in 1 2 3 4 5 6 7 8; do
              ( for run in $(seq 6); do "$0" "$1" || echo "$1"; "$0" "$2" || echo "$2"; done ) &
              runs="$runs $!"
              ( for run in $(seq 6); do "$0" "$3" || echo "$3"; done ) &
              runs="$runs $!"
            done
            wait $runs)",
                              writer, files[0], files[1], files[2]});
}

// Any number of runs at once in one folder, each writing one of three files, as make -j or
// overlapping cron jobs start the suite's programs, each succeed and leave whole files and
// nothing else: in a folder of root's, which takes one rename, and so does a sticky folder of
// root's files; in one that others may write, which takes the lock, while a reader holds a flock
// of each file, which the runs do not wait for; and as another user, in one they may write and
// enter but not list, which others may write too.
TEST(WriteLinesRunsAtOnce, InOneFolderAllSucceed) {
  struct Case {
    const char* name;
    bool asUser;  // run as another user, who owns the folder, else as root
    fs::perms folder;
    bool reader;  // a reader holds a flock of each file as the runs start
  };
  const Case cases[] = {
      {"a folder of root's", false, fs::perms(0700), false},
      {"a folder others may write, beside a reader's flock", false, fs::perms(0777), true},
      {"a sticky folder of root's files, which takes one rename", false, fs::perms(01777), false},
      {"a user's folder they may not list", true, fs::perms(0333), false},
  };
  // As the suite's three programs write three files.
  const char* const files[] = {"first.txt", "second.txt", "third.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows as root have run by now.
    if (c.asUser) {
      SKIP_UNLESS_ROOT();
    }
    const test_support::ScratchDirectory scratch;
    std::optional<User> user;
    std::string writer = LINE_WRITER_PATH;
    if (c.asUser) {
      user = User{kUser, kGroup, {}};
      test_support::openToOtherUsers(scratch);
      ASSERT_EQ(chown(scratch.work().c_str(), kUser, kGroup), 0);
      writer = test_support::runnableByAnyone(writer);
    }
    for (const char* file : files) {
      ASSERT_EQ(test_support::runAs(user, scratch, {writer, file}).status, 0) << file;
    }
    fs::permissions(scratch.work(), c.folder);
    // A reader's shared flock of each file, held while all the runs start.
    std::vector<int> readers;
    for (const char* file : files) {
      if (c.reader) {
        readers.push_back(open((scratch.work() / file).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(readers.back(), LOCK_SH), 0);
      }
    }
    const test_support::RunResult run = burstOfRuns(user, scratch, writer, files);
    for (const int reader : readers) {
      close(reader);
    }
    fs::permissions(scratch.work(), fs::perms(0755));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    for (const char* file : files) {
      EXPECT_EQ(test_support::readFile(scratch.work() / file), kWritten) << file;
    }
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

// Runs of root, of the file's owner and of the owner inside a user namespace of their own, as
// rootless containers run, on one file in a sticky folder: each decides from the folder alone
// how to take the name, so that they decide alike, and none undoes another. One run is held by
// strace right after it took the name while the other runs to its end: both exit 0, and the
// name holds a whole file of the owner's with nothing left beside it. Root's runs are in a
// sticky folder of the owner's, the namespace's in one of root's, which there shows as the
// overflow user's, where the kernel lets each open the file whatever its protections.
TEST(WriteLinesRunsAtOnce, RunsOfEveryUserOnOneFileTakeTheNameAlike) {
  SKIP_UNLESS_ROOT();
  enum class Runner { kRoot, kOwner, kNamespacedOwner };
  struct Case {
    const char* name;
    Runner held;
    Runner other;
  };
  const Case cases[] = {
      {"root held, the owner runs", Runner::kRoot, Runner::kOwner},
      {"the owner held, root runs", Runner::kOwner, Runner::kRoot},
      {"the namespaced owner held, the owner runs", Runner::kNamespacedOwner, Runner::kOwner},
      {"the owner held, the namespaced owner runs", Runner::kOwner, Runner::kNamespacedOwner},
  };
  const User owner = {kUser, kGroup, {}};
  const std::string writer = test_support::runnableByAnyone(LINE_WRITER_PATH);
  const auto wrapperOf = [&owner](Runner runner) -> std::vector<std::string> {
    if (runner == Runner::kRoot) {
      return {};
    }
    return test_support::asUser(owner, runner == Runner::kNamespacedOwner
                                           ? std::vector<std::string>{"unshare", "-Ur"}
                                           : std::vector<std::string>{});
  };
  {
    const test_support::ScratchDirectory probe;
    test_support::openToOtherUsers(probe);
    const test_support::RunResult run =
        test_support::runCommand(test_support::asUser(owner, {"unshare", "-Ur", "true"}), probe);
    if (run.status != 0) {
      GTEST_SKIP() << "an ordinary user may not make a user namespace here: " << run.err;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool inNamespace =
        c.held == Runner::kNamespacedOwner || c.other == Runner::kNamespacedOwner;
    const test_support::ScratchDirectory scratch;
    const test_support::ScratchDirectory other;  // for the other run's own output
    test_support::openToOtherUsers(scratch);
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    ASSERT_EQ(chown((scratch.work() / kName).c_str(), kUser, kGroup), 0);
    if (!inNamespace) {
      ASSERT_EQ(chown(scratch.work().c_str(), kUser, kGroup), 0);
    }
    fs::permissions(scratch.work(), fs::perms(01777));
    bool ran = false;
    const auto whileHeld = [&] {
      if (ran) {
        return;
      }
      ran = true;
      std::vector<std::string> command = wrapperOf(c.other);
      command.push_back(writer);
      const test_support::RunResult done =
          test_support::runCommand(inWorkOf(scratch, command), other);
      EXPECT_EQ(done.status, 0) << done.err;
    };
    const test_support::RunResult held = test_support::runTracedStoppingAt(
        writer, scratch, scratch.outside("trace").string(),
        "inject=renameat,renameat2:signal=STOP:when=1", whileHeld, wrapperOf(c.held));
    fs::permissions(scratch.work(), fs::perms(0755));
    EXPECT_TRUE(ran);
    EXPECT_EQ(held.status, 0) << "signal " << held.signal << ": " << held.err;
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), kWritten);
    EXPECT_EQ(test_support::ownershipOf(scratch.work() / kName).uid, kUser);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// While a run holds its signals, nothing another program does makes it wait: a FIFO without a
// reader or a file under a lease, put under the name once the run has made its hidden file, is
// a name that changed, which the run looks at without waiting, as often as it looks again, and
// then gives up. Where it waited, as a shell's `>` does, a reader comes at last, after 10 s.
TEST(WriteLinesRunsAtOnce, NeverWaitsOnAnotherProgramWithItsSignalsHeld) {
  enum class Plant { kFifo, kLeasedFile };
  struct Case {
    const char* name;
    Plant plant;
  };
  const Case cases[] = {
      {"a FIFO without a reader", Plant::kFifo},
      {"a file under a lease", Plant::kLeasedFile},
  };
  // The lease's holder is told of each break by SIGIO, which would end this process.
  std::signal(SIGIO, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    const fs::path name = scratch.work() / kName;
    const fs::path planted = scratch.outside("planted");
    test_support::writeFile(name, test_support::kEarlierResult);
    int holder = -1;
    if (c.plant == Plant::kFifo) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
    } else {
      test_support::writeFile(planted, "leased\n");
      holder = open(planted.c_str(), O_RDONLY | O_CLOEXEC);
      if (fcntl(holder, F_SETLEASE, F_RDLCK) != 0) {
        close(holder);
        GTEST_SKIP() << "this file system takes no lease: " << std::strerror(errno);
      }
    }
    std::atomic<bool> ended{false};
    std::atomic<bool> waited{false};
    std::thread watchdog;
    const auto whileHeld = [&] {
      if (watchdog.joinable()) {
        return;
      }
      fs::rename(planted, name);
      watchdog = std::thread([&] {
        for (int poll = 0; poll < 10000 && !ended; ++poll) {
          usleep(1000);
        }
        if (!ended) {
          waited = true;
          const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          close(holder);  // the lease goes too
          while (!ended) {
            usleep(1000);
          }
          close(reader);
        }
      });
    };
    const test_support::RunResult run = test_support::runTracedStoppingAt(
        LINE_WRITER_PATH, scratch, scratch.outside("trace").string(),
        "inject=fsync:signal=STOP:when=1", whileHeld);
    ended = true;
    watchdog.join();
    if (!waited) {
      close(holder);
    }
    EXPECT_FALSE(waited) << "the run waited on what stood under the name";
    EXPECT_EQ(run.status, 1) << "signal " << run.signal;
    EXPECT_EQ(run.err, refusal("File kept changing while it was replaced"));
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  }
}

// Whether the trace a run under strace writes to `trace` shows it, within 10 seconds, trying the
// lock of runs at once and finding it taken.
bool triedTheLockIn(const std::string& trace) {
  for (int poll = 0; poll < 10000; ++poll) {
    std::error_code ignored;
    if (fs::exists(trace, ignored)) {
      for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
        if (line.rfind("openat(", 0) == 0 &&
            line.find(kLockName + "\", O_RDONLY|O_CREAT|O_EXCL") != std::string::npos &&
            line.find("= -1 EEXIST") != std::string::npos) {
          return true;
        }
      }
    }
    usleep(1000);
  }
  return false;
}

// One run is held by strace inside its commit while another runs in the same folder. Where only
// root writes the folder, the held run has flushed its file and holds nothing: the other runs to
// its end, and the held one, which finds the name changed, looks again and takes it after it.
// Where others may write the folder, the held run has exchanged the names and holds the lock:
// the other waits for it, and goes on once the held run does; a lock held longer than a run
// waits fails that run alone, which leaves everything as it found it.
TEST(WriteLinesRunsAtOnce, SucceedBesideARunStoppedInItsCommit) {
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
      {"a folder others may write, held after the exchange", fs::perms(0777),
       "inject=renameat2:signal=STOP:when=1", Other::kWaitsForTheLock},
      // The held run stays stopped until the other has given up, whatever the machine's load.
      {"a folder others may write, held after the exchange until the other gives up",
       fs::perms(0777), "inject=renameat2:signal=STOP:when=1", Other::kGivesUp},
  };
  const std::string& whole = kWritten;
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
            inWorkOf(scratch, test_support::tracedCommand(LINE_WRITER_PATH, otherTrace, {})),
            other);
        // Seen trying the lock and finding it taken, the other run is left waiting.
        ASSERT_TRUE(triedTheLockIn(otherTrace)) << "the other run never tried the lock";
        return;
      }
      const test_support::RunResult ran =
          test_support::runCommand(inWorkOf(scratch, {LINE_WRITER_PATH}), other);
      if (c.other == Other::kRunsToItsEnd) {
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(test_support::readFile(scratch.work() / kName), whole);
      } else {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err,
                  refusal(kLockName + " is held by another run; if none is under way, remove it"));
        // The held run's file, its hidden name, which holds the earlier file, and its lock.
        EXPECT_EQ(test_support::readFile(scratch.work() / kName), whole);
        EXPECT_EQ(test_support::entriesIn(scratch.work()), 3u);
      }
    };
    const std::string trace = scratch.outside("trace").string();
    const test_support::RunResult held =
        test_support::runTracedStoppingAt(LINE_WRITER_PATH, scratch, trace, c.stop, whileHeld);
    EXPECT_EQ(held.status, 0) << "signal " << held.signal << ": " << held.err;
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
// of root's, with one rename, and in one others may write, through the lock.
TEST(WriteLinesRunsAtOnce, SucceedBesideRunsThatCommitWhileOneFlushes) {
  const fs::perms folders[] = {fs::perms(0700), fs::perms(0777)};
  const std::string& whole = kWritten;
  for (const fs::perms folder : folders) {
    SCOPED_TRACE(testing::Message()
                 << "a folder of mode " << std::oct << static_cast<unsigned>(folder));
    const test_support::ScratchDirectory scratch;
    const test_support::ScratchDirectory other;  // for the other runs' own output
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    fs::permissions(scratch.work(), folder);
    const auto whileStopped = [&] {
      const test_support::RunResult ran =
          test_support::runCommand(inWorkOf(scratch, {LINE_WRITER_PATH}), other);
      EXPECT_EQ(ran.status, 0) << ran.err;
    };
    const test_support::RunResult slow = test_support::runTracedStoppingAt(
        LINE_WRITER_PATH, scratch, scratch.outside("trace").string(), "inject=fsync:signal=STOP",
        whileStopped);
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), whole);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    fs::permissions(scratch.work(), fs::perms(0755));
  }
}

// A run killed inside its commit, as it comes to the exchange, in a folder others may write,
// leaves its lock, which no other run removes: the next run, of the same user or of another who
// may write the folder, waits for it and gives up, naming it, having changed nothing. Once it is
// removed, as the message says, the next run replaces the file.
TEST(WriteLinesRunsAtOnce, WaitForALockAKilledRunLeftUntilItIsRemoved) {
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
  const std::string& writer = test_support::runnableByAnyone(LINE_WRITER_PATH);
  // Each row in a folder of its own, whose next run waits for the lock beside the other rows'.
  std::vector<std::unique_ptr<test_support::ScratchDirectory>> scratches;
  std::vector<pid_t> waiting;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory& scratch =
        *scratches.emplace_back(std::make_unique<test_support::ScratchDirectory>());
    test_support::openToOtherUsers(scratch);
    fs::permissions(scratch.work(), fs::perms(0777));
    const fs::path file = scratch.work() / kName;
    test_support::writeFile(file, test_support::kEarlierResult);
    ASSERT_EQ(chown(file.c_str(), kUser, kGroup), 0);
    fs::permissions(file, fs::perms(0666));
    const test_support::RunResult killed = test_support::runAs(
        c.killed, scratch,
        {SUITE_STRACE, "-o", "/dev/null", "-e", "inject=renameat2:signal=KILL:when=1", writer});
    ASSERT_EQ(killed.signal, SIGKILL);  // strace ends as the program it runs did
    ASSERT_TRUE(fs::exists(scratch.work() / kLockName)) << "the killed run left no lock";
    waiting.push_back(test_support::startCommand(test_support::asUser(c.next, {writer}), scratch));
  }
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory& scratch = *scratches[row];
    const fs::path file = scratch.work() / kName;
    const fs::path lock = scratch.work() / kLockName;
    // The file, the lock and the killed run's hidden file, which a SIGKILL leaves.
    const test_support::RunResult waited = test_support::finishCommand(waiting[row], scratch);
    EXPECT_EQ(waited.status, 1);
    EXPECT_EQ(waited.err,
              refusal(kLockName + " is held by another run; if none is under way, remove it"));
    EXPECT_EQ(test_support::readFile(file), test_support::kEarlierResult);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 3u);
    fs::remove(lock);
    const test_support::RunResult next = test_support::runAs(c.next, scratch, {writer});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(test_support::readFile(file), kWritten);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
  }
}

// The lock of runs at once in a folder others may write goes once the name is taken; where its
// removal fails, the run reports it, with status 1, saying that its file is in place, which it
// flushes to disk with its folder, and naming the lock it leaves, which would hold up the runs
// after it.
TEST(WriteLinesRunsAtOnce, ReportsALockItCannotRemove) {
  const auto prepare = [](const test_support::ScratchDirectory& scratch) {
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
    fs::permissions(scratch.work(), fs::perms(0777));
  };
  // The removal of the lock in a clean run: the how-manieth of the run's unlinkat calls.
  int occurrence = 0;
  {
    const test_support::ScratchDirectory clean;
    prepare(clean);
    const std::string trace = clean.outside("trace").string();
    ASSERT_EQ(test_support::runTraced(LINE_WRITER_PATH, clean, trace, {}).status, 0);
    occurrence = occurrenceOf(
        test_support::readFile(trace), "unlinkat",
        [](const std::string& line) { return line.find(kLockName + "\"") != std::string::npos; });
  }
  ASSERT_GT(occurrence, 0) << "a clean run removes no lock";
  const test_support::ScratchDirectory scratch;
  prepare(scratch);
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run =
      test_support::runTraced(LINE_WRITER_PATH, scratch, trace,
                              {"inject=unlinkat:error=EIO:when=" + std::to_string(occurrence)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, refusal("New file in place, but its lock is left beside it as " + kLockName +
                             "; remove it, or the next run waits for it and fails"));
  const std::vector<std::string> calls = test_support::linesOf(test_support::readFile(trace));
  const auto failed = std::find_if(calls.begin(), calls.end(), [](const std::string& line) {
    return line.rfind("unlinkat(", 0) == 0 && line.find("EIO") != std::string::npos;
  });
  EXPECT_TRUE(std::any_of(failed, calls.end(), [](const std::string& line) {
    return line.rfind("fsync(", 0) == 0;
  })) << "the folder is not flushed after the lock is left";
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), kWritten);
  EXPECT_TRUE(fs::exists(scratch.work() / kLockName));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 2u);
  fs::permissions(scratch.work(), fs::perms(0755));
}

// Where the earlier file, which the exchange put under the run's hidden name, cannot be removed
// from there, the run says that its file is in place, with status 1, and names the very entry
// the earlier file is left under, whole, among any others of its kind.
TEST(WriteLinesRunsAtOnce, NamesTheEarlierFileItCannotRemove) {
  const test_support::ScratchDirectory scratch;
  test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
  test_support::writeFile(scratch.work() / ("." + std::string(kName) + ".0123456789ab"), "");
  fs::permissions(scratch.work(), fs::perms(0777));
  // The first removal is that of what came out of the exchange.
  const test_support::RunResult run =
      test_support::runTraced(LINE_WRITER_PATH, scratch, scratch.outside("trace").string(),
                              {"inject=unlinkat:error=EACCES:when=1"});
  fs::permissions(scratch.work(), fs::perms(0755));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test_support::readFile(scratch.work() / kName), kWritten);
  std::string left;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.work())) {
    if (fs::file_size(entry.path()) != 0 && entry.path().filename() != kName) {
      left = entry.path().filename().string();
    }
  }
  ASSERT_FALSE(left.empty()) << "the earlier file is not left";
  EXPECT_EQ(test_support::readFile(scratch.work() / left), test_support::kEarlierResult);
  EXPECT_EQ(run.err, refusal("New file in place, but the earlier one is left beside it as " + left +
                             "; remove it"));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 3u);
}

// A new name in a folder others may write, which another run takes after this one's last look
// and before the link that would name its file: the link never replaces, so the other run's file
// is never written over unseen. The run looks again, finds a file there, and replaces it as any
// earlier file, keeping its bits, by the exchange under the lock.
TEST(WriteLinesRunsAtOnce, LooksAgainAtANewNameTakenBeforeItsLink) {
  // The last look before the link: the how-manieth of the run's newfstatat calls, in a clean run.
  int lastLook = 0;
  {
    const test_support::ScratchDirectory clean;
    fs::permissions(clean.work(), fs::perms(0777));
    const std::string trace = clean.outside("trace").string();
    ASSERT_EQ(test_support::runTraced(LINE_WRITER_PATH, clean, trace, {}).status, 0);
    int looks = 0;
    for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
      if (line.rfind("linkat(", 0) == 0) {
        lastLook = looks;
        break;
      }
      looks += line.rfind("newfstatat(", 0) == 0 ? 1 : 0;
    }
    fs::permissions(clean.work(), fs::perms(0755));
  }
  ASSERT_GT(lastLook, 0) << "a clean run takes no new name by a link";
  const test_support::ScratchDirectory scratch;
  fs::permissions(scratch.work(), fs::perms(0777));
  const fs::path file = scratch.work() / kName;
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTracedStoppingAt(
      LINE_WRITER_PATH, scratch, trace,
      "inject=newfstatat:signal=STOP:when=" + std::to_string(lastLook), [&] {
        test_support::writeFile(scratch.outside("theirs"), "another run's\n");
        fs::permissions(scratch.outside("theirs"), fs::perms(0640));
        fs::rename(scratch.outside("theirs"), file);
      });
  fs::permissions(scratch.work(), fs::perms(0755));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(file), kWritten);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
  const std::vector<std::string> calls = test_support::linesOf(test_support::readFile(trace));
  const auto refused = std::find_if(calls.begin(), calls.end(), [](const std::string& line) {
    return line.rfind("linkat(", 0) == 0 && line.find("EEXIST") != std::string::npos;
  });
  ASSERT_NE(refused, calls.end()) << "the link was not refused";
  EXPECT_TRUE(std::any_of(refused, calls.end(), [](const std::string& line) {
    return line.rfind("renameat2(", 0) == 0 && line.find("RENAME_EXCHANGE") != std::string::npos;
  })) << "the file found under the name was not exchanged";
}

// The user whose file root replaces in a sticky folder of theirs owns the hidden file too, once
// it has their access, and so may move it, as soon as the hidden name is linked, and put a FIFO
// under its name, then change the name the run is to take. The run never opens the hidden file
// by its name, which would block on the FIFO: it keeps to its own descriptors, finds its hidden
// file gone at its check, and starts over.
TEST(WriteLinesRunsAtOnce, NeverOpensItsHiddenFileAgainByName) {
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
  // The check's first look, right after the hidden name is linked: the how-manieth of the run's
  // newfstatat calls, in a clean run of a copy of the folder.
  int check = 0;
  {
    const test_support::ScratchDirectory clean;
    test_support::writeFile(clean.work() / kName, test_support::kEarlierResult);
    ASSERT_EQ(chown((clean.work() / kName).c_str(), kUser, kGroup), 0);
    ASSERT_EQ(chown(clean.work().c_str(), kUser, kGroup), 0);
    fs::permissions(clean.work(), fs::perms(01777));
    const std::string trace = clean.outside("trace").string();
    ASSERT_EQ(test_support::runTraced(LINE_WRITER_PATH, clean, trace, {}).status, 0);
    check = occurrenceOf(test_support::readFile(trace), "newfstatat",
                         [linked = false](const std::string& line) mutable {
                           linked = linked || line.rfind("linkat(", 0) == 0;
                           return linked;
                         });
    fs::permissions(clean.work(), fs::perms(0755));
  }
  ASSERT_GT(check, 0) << "a clean run links no hidden name";
  const std::string trace = scratch.outside("trace").string();
  const test_support::RunResult run = test_support::runTracedStoppingAt(
      LINE_WRITER_PATH, scratch, trace,
      "inject=newfstatat:signal=STOP:when=" + std::to_string(check),
      [&] { ASSERT_NO_FATAL_FAILURE(plant()); });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::readFile(file), kWritten);
  EXPECT_EQ(test_support::ownershipOf(file).uid, kUser);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(work / hidden)));
  EXPECT_EQ(test_support::entriesIn(work), 3u);  // the file, the FIFO and what was moved
  int opens = 0;
  for (const std::string& line : test_support::linesOf(test_support::readFile(trace))) {
    if (line.rfind("openat(", 0) == 0 && line.find('"' + hidden + '"') != std::string::npos) {
      ++opens;
    }
  }
  EXPECT_EQ(opens, 0) << "the hidden file was opened by its name";
  fs::permissions(work, fs::perms(0755));
}

// A fresh scratch folder, with an earlier file in it when `earlier`.
void holdAnEarlierFile(const test_support::ScratchDirectory& scratch, bool earlier) {
  if (earlier) {
    test_support::writeFile(scratch.work() / kName, test_support::kEarlierResult);
  }
}

// Which of a clean run's openat calls, in a folder holding an earlier file where `earlier`, opens
// the file of no name; 0 where none does.
int unnamedOpenOfACleanRun(bool earlier) {
  const test_support::ScratchDirectory clean;
  holdAnEarlierFile(clean, earlier);
  const std::string trace = clean.outside("trace").string();
  if (test_support::runTraced(LINE_WRITER_PATH, clean, trace, {}).status != 0) {
    return 0;
  }
  return occurrenceOf(test_support::readFile(trace), "openat", [](const std::string& line) {
    return line.find("O_TMPFILE") != std::string::npos;
  });
}

// The calls of `trace` that write the new file, flush it or the folder of `scratch`, or name a
// file there, in their order: "write", "fsync file", "fsync folder", or the name of a rename or
// link call. The new file is the one of no name or under the hidden name.
std::vector<std::string> writesFlushesAndNames(const std::string& trace,
                                               const test_support::ScratchDirectory& scratch) {
  const std::string folder = fs::canonical(scratch.work()).string();
  const std::regex newFile("<" + folder + R"(/(\.)" + kName +
                           R"(\.[0-9a-f]{12}|#[0-9]+>\(deleted\)))");
  std::vector<std::string> order;
  for (const std::string& line : test_support::linesOf(trace)) {
    const bool onNewFile = std::regex_search(line, newFile);
    if (line.rfind("write(", 0) == 0 && onNewFile) {
      order.emplace_back("write");
    } else if (line.rfind("fsync(", 0) == 0) {
      order.emplace_back(onNewFile                                            ? "fsync file"
                         : line.find("<" + folder + ">") != std::string::npos ? "fsync folder"
                                                                              : line);
    } else if ((line.rfind("rename", 0) == 0 || line.rfind("link", 0) == 0) &&
               line.find(".lock") == std::string::npos) {  // the lock's own name is not one
      order.push_back(line.substr(0, line.find('(')));
    }
  }
  return order;
}

// A run that exits 0 has its file on disk: every write to the new file comes before its flush,
// the flush before the file is named, and that before the flush of the folder, the last call on
// any of them. A new name is taken by the one link of a file that had none, which never
// replaces. A file is replaced by a hidden name linked right before it takes the name: with one
// rename after the check where only the user may write the folder; with an exchange where others
// may too, or, where the file system refuses renameat2's flags, a plain rename after the check.
// Where the file system makes no unnamed file, the file is made under its hidden name, and a new
// name is taken by a rename that never replaces.
TEST(WriteLinesRunsAtOnce, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  // What the file system refuses, as strace makes it: renameat2's flags, or an unnamed file.
  enum class Refused { kNothing, kRenameFlags, kUnnamedFile };
  const std::vector<std::string> writes(7, "write");
  struct Case {
    const char* name;
    bool earlier;
    bool shared;  // a folder that others may write
    Refused refused;
    std::vector<std::string> renames;  // the calls that put the file under its name
  };
  const Case cases[] = {
      {"a new name", false, false, Refused::kNothing, {"linkat"}},
      {"over an earlier file", true, false, Refused::kNothing, {"linkat", "renameat"}},
      {"a new name in a shared folder", false, true, Refused::kNothing, {"linkat"}},
      {"over an earlier file in a shared folder",
       true,
       true,
       Refused::kNothing,
       {"linkat", "renameat2"}},
      {"over an earlier file in a shared folder, the flags refused",
       true,
       true,
       Refused::kRenameFlags,
       {"linkat", "renameat2", "renameat"}},
      {"a new name, no unnamed file", false, false, Refused::kUnnamedFile, {"renameat2"}},
      {"over an earlier file, no unnamed file", true, false, Refused::kUnnamedFile, {"renameat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchDirectory scratch;
    holdAnEarlierFile(scratch, c.earlier);
    if (c.shared) {
      fs::permissions(scratch.work(), fs::perms(0777));
    }
    std::vector<std::string> injections;
    if (c.refused == Refused::kRenameFlags) {
      injections.emplace_back("inject=renameat2:error=EINVAL");
    } else if (c.refused == Refused::kUnnamedFile) {
      const int open = unnamedOpenOfACleanRun(c.earlier);
      ASSERT_GT(open, 0) << "a clean run opens no unnamed file";
      injections.push_back("inject=openat:error=EOPNOTSUPP:when=" + std::to_string(open));
    }
    const std::string trace = scratch.outside("trace").string();
    const test_support::RunResult run =
        test_support::runTraced(LINE_WRITER_PATH, scratch, trace, injections);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::readFile(scratch.work() / kName), kWritten);
    EXPECT_EQ(test_support::entriesIn(scratch.work()), 1u);
    std::vector<std::string> expected = writes;
    expected.emplace_back("fsync file");
    expected.insert(expected.end(), c.renames.begin(), c.renames.end());
    expected.emplace_back("fsync folder");
    EXPECT_EQ(writesFlushesAndNames(test_support::readFile(trace), scratch), expected);
  }
}

}  // namespace
