// Checks that every program of the suite must pass for the one file it writes. Each stops at its
// first failure: call it inside ASSERT_NO_FATAL_FAILURE, so that the failure names the test's
// own line as well as the check's.
#ifndef TEST_SUPPORT_PROGRAM_CHECKS_H
#define TEST_SUPPORT_PROGRAM_CHECKS_H

#include <functional>
#include <string>
#include <vector>

#include "test_support/program_run.h"

namespace test_support {

// Prepares a fresh directory before the program runs in it, for instance with the program's input.
using DirectorySetup = std::function<void(const ScratchDirectory& scratch)>;

// Runs the program in a fresh directory and expects status 0, nothing printed and exactly `text` in
// `fileName`; then again over a longer stale `fileName`, which must be replaced, not appended to;
// and both again with the one argument "--", which ends the options.
void expectWritesFile(const std::string& program, const std::string& fileName,
                      const std::string& text, const DirectorySetup& setup = {});

// For every write fault on `fileName`, runs the program in a fresh directory and expects status 1,
// nothing on standard output, the one line "<program>: cannot write <fileName>: <reason>" on
// standard error, and the fault still in place.
void expectReportsWriteFaults(const std::string& program, const std::string& fileName,
                              const DirectorySetup& setup = {});

// Runs the program with each of a table of command lines, each in a fresh directory that holds
// an earlier `fileName`. Expects --help to print the usage and --version the suite's version,
// both with status 0. Expects any other argument to give one line on standard error and status
// 2. Expects the directory left exactly as it was every time.
void expectArguments(const std::string& program, const std::string& fileName);

// Runs the program in a current folder that was removed, and expects status 1, nothing on
// standard output and `message` on standard error.
void expectReportsRemovedFolder(const std::string& program, const std::string& message);

// Makes `name` in the work directory a link to a file of that name in a directory beside it,
// "../elsewhere/<name>", which the program should replace while the link stays.
void linkToAFileElsewhere(const ScratchDirectory& scratch, const std::string& name);

// Runs corvane, lestrin and mirrat from the directory `bin` in the directory's work directory, one
// after the other, and expects each to succeed silently and the three files of the built-in
// instance.
void expectRunsSuite(const std::filesystem::path& bin, const ScratchDirectory& scratch);

// Expects both the README and the manual page at `page` to show `text`, the file `fileName` that
// the program writes: as a block of its own, and after every "$ ... cat <fileName>" of a block.
// Expects both to show every message of `messages`, the start of a line on standard error up to
// the system's reason. Each failure names the file and the line of the block to change.
void expectDocumented(const std::string& page, const std::string& fileName, const std::string& text,
                      const std::vector<std::string>& messages);

// Expects both the README and the manual page at `page` to give the built-in instance's
// positions and bonuses as its code holds them, in prose: "positions 8, 10, ... and 26". Expects
// the README to give the best total and the tables of the list as its examples describe them.
// Each failure names the file and the line to change.
void expectDescribesInstance(const std::string& page);

}  // namespace test_support

#endif  // TEST_SUPPORT_PROGRAM_CHECKS_H
