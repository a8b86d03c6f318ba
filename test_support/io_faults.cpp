#include "test_support/io_faults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace test_support {

namespace {

namespace fs = std::filesystem;

// Everything a run may touch: each entry under the scratch directory, by its path from there,
// with what it is and, for a file, what it holds. The console and trace files beside the work
// directory are left out.
using Snapshot = std::map<std::string, std::string>;

// How a snapshot shows a regular file that holds `content`.
std::string fileHolding(const std::string& content) { return "a file holding \"" + content + '"'; }

Snapshot snapshot(const ScratchDirectory& scratch) {
  const fs::path root = scratch.work().parent_path();
  Snapshot entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const fs::path relative = entry.path().lexically_relative(root);
    if (entry.is_symlink()) {
      entries[relative.string()] = "a link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[relative.string()] = "a directory";
    } else if (relative.has_parent_path()) {
      entries[relative.string()] =
          entry.is_regular_file() ? fileHolding(readFile(entry.path())) : "other";
    }
  }
  return entries;
}

// The directory the program runs in, prepared alike for every run.
void prepare(const ScratchDirectory& scratch, const std::vector<SuiteFile>& files,
             const DirectorySetup& setup) {
  if (setup) {
    setup(scratch);
  }
  for (const SuiteFile& file : files) {
    if (file.role == FileRole::kOutput) {
      writeFile(scratch.work() / file.name, kEarlierResult);
    }
  }
}

// What a clean run does: its calls on the files, and what it leaves in each output.
struct CleanRun {
  std::vector<TracedCall> calls;
  std::map<std::string, std::string> outputs;
};

void runClean(const std::string& program, const std::vector<SuiteFile>& files,
              const DirectorySetup& setup, CleanRun& clean) {
  const ScratchDirectory scratch;
  prepare(scratch, files, setup);
  const std::string trace = scratch.outside("trace").string();
  const RunResult run = runTraced(program, scratch, trace, {});
  ASSERT_EQ(run.status, 0) << run.err;
  clean.calls = callsOnFiles(readFile(trace), files);
  for (std::size_t f = 0; f < files.size(); ++f) {
    ASSERT_TRUE(std::any_of(clean.calls.begin(), clean.calls.end(),
                            [f](const TracedCall& call) { return call.file == f; }))
        << "the clean run never touched " << files[f].name;
    if (files[f].role == FileRole::kOutput) {
      clean.outputs[files[f].name] = readFile(scratch.work() / files[f].name);
    }
  }
}

// Where each output's content lives in a snapshot, through any link, and the whole new content
// that a clean run puts there.
std::map<std::string, std::string> newOutputs(const ScratchDirectory& scratch,
                                              const std::vector<SuiteFile>& files,
                                              const CleanRun& clean) {
  const fs::path root = fs::canonical(scratch.work().parent_path());
  std::map<std::string, std::string> outputs;
  for (const SuiteFile& file : files) {
    if (file.role == FileRole::kOutput) {
      const fs::path real = fs::canonical(scratch.work() / file.name);
      outputs[real.lexically_relative(root).string()] = fileHolding(clean.outputs.at(file.name));
    }
  }
  return outputs;
}

// Expects the injected run's trace to show `call` as the one that was hit: the one marked as
// injected or, for a kill, the last one.
void expectHit(const std::string& trace, const std::vector<SuiteFile>& files,
               const TracedCall& call, bool killed) {
  const std::vector<TracedCall> calls = callsOnFiles(trace, files);
  const auto hit = killed ? (calls.empty() ? calls.end() : calls.end() - 1)
                          : std::find_if(calls.begin(), calls.end(), [](const TracedCall& traced) {
                              return traced.line.find("(INJECTED)") != std::string::npos;
                            });
  ASSERT_NE(hit, calls.end()) << "no call on the files was hit:\n" << trace;
  ASSERT_EQ(hit->name, call.name) << hit->line;
  ASSERT_EQ(hit->file, call.file) << hit->line;
  ASSERT_EQ(hit->occurrence, call.occurrence) << hit->line;
}

// Waits until the program that `tracer` runs under strace has stopped once more than `stops`
// times, as strace says in `trace`, line by line: true then, and false where the program ends
// first, or does not stop within 30 seconds. The tracer is left to be waited for.
bool stoppedAgain(pid_t tracer, const std::string& trace, int stops) {
  const std::string stopped = "--- stopped by SIGSTOP ---";
  for (int poll = 0; poll < 30000; ++poll) {
    std::error_code ignored;
    if (fs::exists(trace, ignored)) {
      const std::string text = readFile(trace);
      int seen = 0;
      for (std::size_t at = text.find(stopped); at != std::string::npos;
           at = text.find(stopped, at + stopped.size())) {
        ++seen;
      }
      if (seen > stops) {
        return true;
      }
    }
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(tracer), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == tracer) {
      return false;
    }
    usleep(1000);
  }
  return false;
}

// What a run killed at any call may leave beside `output`, besides what `expected` holds: one
// of each kind at most, named after it: ".<name>.lock", the lock of runs at once, and, where
// `hiddenMayBeLeft`, ".<name>.<random>", the hidden file of the new content. Those are taken out
// of `left`.
void expectAtMostOneOfEachLeftBeside(const fs::path& output, const Snapshot& expected,
                                     bool hiddenMayBeLeft, Snapshot& left) {
  const std::string hidden = "." + output.filename().string() + ".";
  std::map<std::string, int> kinds;
  for (auto entry = left.begin(); entry != left.end();) {
    const fs::path name(entry->first);
    const std::string file = name.filename().string();
    if (expected.count(entry->first) != 0 || name.parent_path() != output.parent_path() ||
        file.rfind(hidden, 0) != 0) {
      ++entry;
      continue;
    }
    const std::string rest = file.substr(hidden.size());
    ++kinds[rest == "lock" ? "a lock" : "a hidden file"];
    entry = left.erase(entry);
  }
  for (const auto& [kind, count] : kinds) {
    EXPECT_LE(count, kind == "a lock" || hiddenMayBeLeft ? 1 : 0)
        << "too many of " << kind << " beside " << output;
  }
}

// Whether the file system of the folder the program runs in, prepared as for its runs, makes
// files of no name (O_TMPFILE).
bool makesUnnamedFiles(const std::vector<SuiteFile>& files, const DirectorySetup& setup) {
  const ScratchDirectory probe;
  prepare(probe, files, setup);
  const int fd = open(probe.work().c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  return fd >= 0 && close(fd) == 0;
}

// Where in a clean run's `calls` each output had a hidden name: from the call that made it to the
// rename that took the output's name, the one that succeeded. The name is made by a link, right
// before that rename, where the file system makes files of no name (`unnamed`), and else by an
// exclusive open, before the first write. Gives, for each call, the outputs whose hidden name may
// be left by a kill there, by their index in the files traced.
std::vector<std::vector<std::size_t>> hiddenNamesAt(const std::vector<TracedCall>& calls,
                                                    bool unnamed) {
  std::vector<std::vector<std::size_t>> named(calls.size());
  std::map<std::size_t, std::size_t> madeAt;  // by file, for a hidden name not yet taken
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const TracedCall& call = calls[k];
    const bool makes =
        call.hidden && (call.name == "linkat" || (!unnamed && call.name == "openat" &&
                                                  call.line.find("O_CREAT") != std::string::npos));
    if (makes && madeAt.count(call.file) == 0) {
      madeAt[call.file] = k;
    }
    for (const auto& [file, from] : madeAt) {
      named[k].push_back(file);
    }
    const std::string result = " = 0";
    if (call.hidden && call.name.rfind("rename", 0) == 0 && call.line.size() >= result.size() &&
        call.line.compare(call.line.size() - result.size(), result.size(), result) == 0) {
      madeAt.erase(call.file);
    }
  }
  return named;
}

// An error that the sweep injects into one call.
struct InjectedError {
  int code;
  const char* name;
  bool retried;                  // asks only for the call again, so the run must still succeed
  const char* reason = nullptr;  // what the message says, where not the system's text
};

// The sweep's fault model: the errors that `call`, on a file of `role`, may take, those the
// system may give it and those that only ask for it again. A close after the last rename placed
// the new files (`afterPlacing`) can undo nothing, so its EIO leaves the run a success.
std::vector<InjectedError> errorsFor(const TracedCall& call, FileRole role, bool afterPlacing) {
  std::vector<InjectedError> errors = {{EIO, "EIO", afterPlacing && call.name == "close"}};
  if (call.name == "write" || (call.name == "close" && !afterPlacing)) {
    errors.push_back({ENOSPC, "ENOSPC", false});
  }
  // The directory of an output may refuse a new file: no permission, a read-only file system.
  // Beside a file that could be written, the message says that only the new file was refused.
  if (call.name == "openat" && role == FileRole::kOutput) {
    const char* denied =
        call.hidden ? "Permission denied to create a new file in its folder" : nullptr;
    errors.insert(errors.end(), {{EACCES, "EACCES", false, denied}, {EROFS, "EROFS", false}});
  }
  if (call.name == "openat" || call.name == "read" || call.name == "write") {
    errors.push_back({EINTR, "EINTR", true});
  }
  // A random hidden name that is taken only costs another; a new name taken meanwhile is looked
  // at again, and found free. A file system without unnamed files takes a named one.
  const bool unnamed = call.line.find("O_TMPFILE") != std::string::npos;
  if ((call.name == "openat" && call.hidden && !unnamed) || call.name == "linkat") {
    errors.push_back({EEXIST, "EEXIST", true});
  }
  if (unnamed) {
    errors.push_back({EOPNOTSUPP, "EOPNOTSUPP", true});
  }
  return errors;
}

}  // namespace

pid_t programIn(const fs::path& program, const fs::path& work) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    std::error_code ignored;
    if (pid.find_first_not_of("0123456789") == std::string::npos &&
        fs::read_symlink(entry.path() / "exe", ignored) == program &&
        fs::read_symlink(entry.path() / "cwd", ignored) == work) {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return 0;
}

std::vector<std::string> tracedCommand(const std::string& program, const std::string& trace,
                                       const std::vector<std::string>& injections,
                                       const std::vector<std::string>& wrapper) {
  // LeakSanitizer cannot run under ptrace; every other sanitizer check stays on.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> command = {SUITE_STRACE,
                                      "-o",
                                      trace,
                                      "--quiet=attach,exit",
                                      "-y",
                                      "-e",
                                      "trace=%file,%desc",
                                      "-E",
                                      std::string("ASAN_OPTIONS=") +
                                          (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                          ":detect_leaks=0"};
  for (const std::string& injection : injections) {
    command.insert(command.end(), {"-e", injection});
  }
  command.emplace_back("--");
  command.insert(command.end(), wrapper.begin(), wrapper.end());
  command.push_back(program);
  return command;
}

RunResult runTraced(const std::string& program, const ScratchDirectory& scratch,
                    const std::string& trace, const std::vector<std::string>& injections,
                    const std::vector<std::string>& wrapper) {
  return runCommand(tracedCommand(program, trace, injections, wrapper), scratch);
}

RunResult runTracedStoppingAt(const std::string& program, const ScratchDirectory& scratch,
                              const std::string& trace, const std::string& stop,
                              const std::function<void()>& whileStopped,
                              const std::vector<std::string>& wrapper) {
  const pid_t tracer = startCommand(tracedCommand(program, trace, {stop}, wrapper), scratch);
  int stops = 0;
  while (stoppedAgain(tracer, trace, stops)) {
    ++stops;
    const pid_t tracee = programIn(fs::canonical(program), fs::canonical(scratch.work()));
    if (tracee == 0) {
      ADD_FAILURE() << "the stopped program is not found";
      break;
    }
    whileStopped();
    kill(tracee, SIGCONT);
  }
  EXPECT_GT(stops, 0) << "the program never stopped at " << stop;
  return finishCommand(tracer, scratch);
}

std::vector<TracedCall> callsOnFiles(const std::string& trace,
                                     const std::vector<SuiteFile>& files) {
  // A file is named in quotes, or as the path of a descriptor, <...>; its hidden stand-in is
  // ".<name>.<12 hex digits>", or, before it is named, the unnamed file of an output in the
  // current folder, "<folder>/#<inode>>(deleted)", opened with O_TMPFILE: the first output's.
  std::vector<std::regex> patterns;
  std::vector<std::regex> hiddenPatterns;
  bool unnamedTaken = false;
  for (const SuiteFile& file : files) {
    const std::string name = std::regex_replace(file.name, std::regex("\\."), "\\.");
    std::string hidden = "[\"/]\\." + name + "\\.[0-9a-f]{12}[\">]";
    if (file.role == FileRole::kOutput && !std::exchange(unnamedTaken, true)) {
      hidden.append("|/#[0-9]+>\\(deleted\\)|O_TMPFILE");
    }
    std::string pattern = "[\"/]";
    pattern.append(name).append("[\">]|").append(hidden);
    patterns.emplace_back(pattern);
    hiddenPatterns.emplace_back(hidden);
  }
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0 ||
        line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren) {
      continue;  // a signal or an exit, not a call
    }
    const std::string name = line.substr(0, paren);
    const int occurrence = ++seen[name];
    for (std::size_t f = 0; f < files.size(); ++f) {
      if (std::regex_search(line, patterns[f])) {
        const bool hidden = std::regex_search(line, hiddenPatterns[f]);
        calls.push_back({name, f, occurrence, line, hidden});
        break;
      }
    }
  }
  return calls;
}

std::vector<TracedCall> callsOfACleanRun(const std::string& program,
                                         const std::vector<SuiteFile>& files,
                                         const std::string& name, const DirectorySetup& setup) {
  CleanRun clean;
  runClean(program, files, setup, clean);
  std::vector<TracedCall> calls;
  std::copy_if(clean.calls.begin(), clean.calls.end(), std::back_inserter(calls),
               [&name](const TracedCall& call) { return call.name == name; });
  return calls;
}

void expectFailsCleanlyOnEveryIoFault(const std::string& program,
                                      const std::vector<SuiteFile>& files,
                                      const DirectorySetup& setup) {
  const std::string programName = fs::path(program).filename().string();
  CleanRun clean;
  ASSERT_NO_FATAL_FAILURE(runClean(program, files, setup, clean));
  // Once the last rename or link has put the new files in place, what is left to close was only
  // read or held open, and its close can undo nothing.
  const auto lastRename =
      std::find_if(clean.calls.rbegin(), clean.calls.rend(), [](const TracedCall& call) {
        return call.name.rfind("rename", 0) == 0 || (call.name == "linkat" && !call.hidden);
      });
  const bool unnamed = makesUnnamedFiles(files, setup);
  const int placed = lastRename == clean.calls.rend() ? -1 : lastRename->occurrence;
  const std::string placedBy = lastRename == clean.calls.rend() ? "" : lastRename->name;
  bool afterPlacing = false;
  for (const TracedCall& call : clean.calls) {
    if (call.name == placedBy && call.occurrence == placed) {
      afterPlacing = true;
    }
    for (const InjectedError& error : errorsFor(call, files[call.file].role, afterPlacing)) {
      const std::string inject = "inject=" + call.name + ":error=" + error.name +
                                 ":when=" + std::to_string(call.occurrence);
      SCOPED_TRACE(inject + " on " + files[call.file].name);
      const ScratchDirectory scratch;
      prepare(scratch, files, setup);
      Snapshot expected = snapshot(scratch);
      if (error.retried) {
        for (const auto& [path, whole] : newOutputs(scratch, files, clean)) {
          expected[path] = whole;
        }
      }
      const std::string trace = scratch.outside("trace").string();
      const RunResult run = runTraced(program, scratch, trace, {inject});
      ASSERT_NO_FATAL_FAILURE(expectHit(readFile(trace), files, call, false));
      // A new file that could not be written or flushed was never named at all.
      if (unnamed && call.hidden && !error.retried &&
          (call.name == "write" || call.name == "fsync")) {
        for (const TracedCall& traced : callsOnFiles(readFile(trace), files)) {
          ASSERT_NE(traced.name, "linkat") << traced.line;
          ASSERT_EQ(traced.line.find("O_CREAT|O_EXCL"), std::string::npos) << traced.line;
        }
      }
      const SuiteFile& failed = files[call.file];
      ASSERT_EQ(run.status, error.retried ? 0 : 1);
      ASSERT_EQ(run.out, "");
      ASSERT_EQ(
          run.err,
          error.retried
              ? ""
              : programName + ": cannot " +
                    (failed.role == FileRole::kOutput ? "write " : "read ") + failed.name + ": " +
                    (error.reason != nullptr ? error.reason : std::strerror(error.code)) + "\n");
      ASSERT_EQ(snapshot(scratch), expected);
    }
  }
}

void expectWholeOrEarlierFileWhenKilledAtAnyCall(const std::string& program,
                                                 const std::vector<SuiteFile>& files,
                                                 const DirectorySetup& setup) {
  CleanRun clean;
  ASSERT_NO_FATAL_FAILURE(runClean(program, files, setup, clean));
  const std::vector<std::vector<std::size_t>> hiddenNames =
      hiddenNamesAt(clean.calls, makesUnnamedFiles(files, setup));
  for (std::size_t k = 0; k < clean.calls.size(); ++k) {
    const TracedCall& call = clean.calls[k];
    const std::string inject =
        "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.occurrence);
    SCOPED_TRACE(inject + " on " + files[call.file].name);
    const ScratchDirectory scratch;
    prepare(scratch, files, setup);
    Snapshot expected = snapshot(scratch);
    const std::map<std::string, std::string> outputs = newOutputs(scratch, files, clean);
    const std::string trace = scratch.outside("trace").string();
    const RunResult run = runTraced(program, scratch, trace, {inject});
    ASSERT_NO_FATAL_FAILURE(expectHit(readFile(trace), files, call, true));
    ASSERT_EQ(run.status, -1) << "the program was not killed";
    Snapshot left = snapshot(scratch);
    for (const auto& [path, whole] : outputs) {
      if (left[path] == whole) {
        expected[path] = whole;
      }
      const fs::path real = fs::canonical(scratch.work().parent_path()) / path;
      const auto fileOf = std::find_if(files.begin(), files.end(), [&](const SuiteFile& file) {
        return fs::weakly_canonical(scratch.work() / file.name) == real;
      });
      const std::size_t file = static_cast<std::size_t>(fileOf - files.begin());
      const bool hiddenMayBeLeft =
          std::count(hiddenNames[k].begin(), hiddenNames[k].end(), file) != 0;
      ASSERT_NO_FATAL_FAILURE(
          expectAtMostOneOfEachLeftBeside(fs::path(path), expected, hiddenMayBeLeft, left));
    }
    ASSERT_EQ(left, expected);
    // A lock that the kill left holds up every later run until it is removed, as the message
    // says; nothing else that was left holds up the next run, which leaves no lock.
    const auto lockOf = [&scratch](const std::string& path) {
      const fs::path output = scratch.work().parent_path() / path;
      return output.parent_path() / ("." + output.filename().string() + ".lock");
    };
    for (const auto& [path, whole] : outputs) {
      fs::remove(lockOf(path));
    }
    const RunResult next = runProgram(program, scratch);
    ASSERT_EQ(next.status, 0) << next.err;
    for (const auto& [path, whole] : outputs) {
      ASSERT_FALSE(fs::exists(lockOf(path))) << "a lock is left beside " << path;
    }
  }
}

}  // namespace test_support
