#include "test_support/io_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "test_support/program_run.h"

namespace test_support {

namespace {

const char* const kEarlierOutput = "an earlier result\n";

// One system call of the clean run: its name, which of the files it touched, and how many
// calls of the same name on those files came before it and this one (strace's `when`).
struct TracedCall {
  std::string name;
  std::size_t file;
  int occurrence;
};

// The folder the program runs in, prepared alike for every run.
void prepare(const ScratchFolder& folder, const std::vector<SuiteFile>& files, FolderSetup setup) {
  if (setup != nullptr) {
    setup(folder);
  }
  for (const SuiteFile& file : files) {
    if (file.output) {
      writeFile(folder.work() / file.name, kEarlierOutput);
    }
  }
}

// strace, limited to the calls on `files` (by name for the calls that take one, by the absolute
// path for those on a descriptor), writing its trace to `trace`, then the program.
std::vector<std::string> tracedCommand(const std::string& program, const ScratchFolder& folder,
                                       const std::vector<SuiteFile>& files,
                                       const std::string& trace, const std::string& inject) {
  // LeakSanitizer cannot run under ptrace; every other sanitizer check stays on.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> command = {SUITE_STRACE,
                                      "-o",
                                      trace,
                                      "--quiet=attach,exit,path-resolution",
                                      "-y",
                                      "-E",
                                      std::string("ASAN_OPTIONS=") +
                                          (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                                          ":detect_leaks=0"};
  for (const SuiteFile& file : files) {
    command.insert(command.end(), {"-P", file.name, "-P", (folder.work() / file.name).string()});
  }
  if (!inject.empty()) {
    command.insert(command.end(), {"-e", inject});
  }
  command.insert(command.end(), {"--", program});
  return command;
}

std::vector<TracedCall> parseTrace(const std::string& trace, const std::vector<SuiteFile>& files) {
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
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::string name = files[f].name;
      if (line.find('"' + name + '"') != std::string::npos ||
          line.find('/' + name + '>') != std::string::npos) {
        const std::string call = line.substr(0, paren);
        calls.push_back({call, f, ++seen[call]});
        break;
      }
    }
  }
  return calls;
}

}  // namespace

void expectFailsCleanlyOnEveryIoFault(const std::string& program,
                                      const std::vector<SuiteFile>& files, FolderSetup setup) {
  const std::string programName = std::filesystem::path(program).filename().string();
  std::vector<TracedCall> calls;
  std::map<std::string, std::string> inputs;
  {
    const ScratchFolder folder;
    prepare(folder, files, setup);
    for (const SuiteFile& file : files) {
      if (!file.output) {
        inputs[file.name] = readFile(folder.work() / file.name);
      }
    }
    const std::string trace = folder.outside("trace").string();
    const RunResult clean = runCommand(tracedCommand(program, folder, files, trace, ""), folder);
    ASSERT_EQ(clean.status, 0) << clean.err;
    calls = parseTrace(readFile(trace), files);
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [f](const TracedCall& call) { return call.file == f; }))
        << "the clean run never touched " << files[f].name;
  }
  // The output's first call opens it; a failure up to that one leaves the earlier output as it
  // was.
  const auto outputOpen = static_cast<std::size_t>(
      std::find_if(calls.begin(), calls.end(),
                   [&files](const TracedCall& call) { return files[call.file].output; }) -
      calls.begin());

  for (std::size_t k = 0; k < calls.size(); ++k) {
    const TracedCall& call = calls[k];
    struct Error {
      int code;
      const char* name;
    };
    std::vector<Error> errors = {{EIO, "EIO"}};
    if (call.name == "write" || call.name == "close") {
      errors.push_back({ENOSPC, "ENOSPC"});
    }
    for (const Error& error : errors) {
      const std::string inject = "inject=" + call.name + ":error=" + error.name +
                                 ":when=" + std::to_string(call.occurrence);
      SCOPED_TRACE(inject);
      const ScratchFolder folder;
      prepare(folder, files, setup);
      const std::string trace = folder.outside("trace").string();
      const RunResult run =
          runCommand(tracedCommand(program, folder, files, trace, inject), folder);
      const SuiteFile& failed = files[call.file];
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, programName + ": cannot " + (failed.output ? "write " : "read ") +
                             failed.name + ": " + std::strerror(error.code) + "\n");
      for (const SuiteFile& file : files) {
        const std::filesystem::path path = folder.work() / file.name;
        if (!file.output) {
          EXPECT_EQ(readFile(path), inputs[file.name]) << file.name;
        } else if (k <= outputOpen) {
          EXPECT_EQ(readFile(path), kEarlierOutput) << file.name;
        } else {
          EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)))
              << file.name << " was left behind";
        }
      }
    }
  }
}

}  // namespace test_support
