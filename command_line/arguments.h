// The command line that every program of the suite shares. A program takes no arguments for its
// work; it only answers --help and --version, and refuses anything else before it touches a
// file.
#ifndef COMMAND_LINE_ARGUMENTS_H
#define COMMAND_LINE_ARGUMENTS_H

#include <optional>

namespace command_line {

// What --help says of a program.
struct Usage {
  const char* name;
  const char* summary;  // what the program does, in lines that each end with a line feed
  const char* reads;    // the files it reads, or "nothing"
  const char* writes;   // the files it writes
};

// Returns std::nullopt when `argv` holds no argument, and the program is to do its work.
// Otherwise it returns the status to exit with, touching no file: 0 after printing the usage on
// standard output for the one argument --help, or "<name> (selection suite) <version>" for
// --version; 2 after one line on standard error for anything else, an empty argument or a
// second one included; 1 after one line on standard error when standard output cannot be
// written.
[[nodiscard]] std::optional<int> handleArguments(int argc, const char* const* argv,
                                                 const Usage& usage);

}  // namespace command_line

#endif  // COMMAND_LINE_ARGUMENTS_H
