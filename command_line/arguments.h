// The command line that every program of the suite shares, and the way its work ends. A program
// takes no arguments for its work; it only answers -h or --help and --version, and refuses
// anything else before it touches a file. A failure of its work is one line on standard error.
#ifndef COMMAND_LINE_ARGUMENTS_H
#define COMMAND_LINE_ARGUMENTS_H

#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace command_line {

// What --help says of a program.
struct Usage {
  const char* name;
  // What the program does, in lines of at most 72 columns that each end with a line feed, so
  // that the usage fits an 80-column terminal and the example in the manual page.
  const char* summary;
  const char* reads;   // the files it reads, or "nothing"
  const char* writes;  // the files it writes
};

// Returns std::nullopt when `argv` holds no argument but a "--", which ends the options, and the
// program is to do its work. Otherwise it returns the status to exit with, touching no file: 0
// after printing the usage for -h or --help, or the version for --version (either optionally
// followed by "--"); 2 after one line on standard error for any other argument, where each byte a
// terminal could act on is shown as \xHH; 1 when standard output cannot be written.
[[nodiscard]] std::optional<int> handleArguments(int argc, const char* const* argv,
                                                 const Usage& usage);

// Prints the one line "<program>: cannot <action> <file>: <reason>" on standard error, with
// the system's reason, and returns 1, the status a program exits with after it.
[[nodiscard]] int reportFailure(const char* program, const char* action, const char* file,
                                std::error_code reason);
// The same line with a reason of the caller's own, such as one that names a file beside `file`.
[[nodiscard]] int reportFailure(const char* program, const char* action, const char* file,
                                const std::string& reason);

// Runs `work`, what a program does once its arguments are handled, and returns its status.
// SIGXFSZ is ignored first, so that a file-size limit fails a write with EFBIG, which is then
// reported like any other failure, instead of killing the program without a word. What it throws
// ends here, once the destructors on the way have run, so that an output under way is discarded and
// leaves no hidden file: the one line "<program>: cannot write <output>: <reason>" goes to standard
// error and 1 is returned. The reason is "Cannot allocate memory", as for ENOMEM, for
// std::bad_alloc; the exception's what(), shown as an argument is above, for another
// std::exception; and "Unknown exception" for anything else.
[[nodiscard]] int runWork(const char* program, const char* output,
                          const std::function<int()>& work);

// What a program's main does: handles the arguments, and, where they leave the work to do, runs
// `work` for the output `usage.writes`, as runWork does. Returns the status to exit with. Where
// the current folder was removed, it fails at once on the first file it would touch, saying so.
[[nodiscard]] int runProgram(int argc, const char* const* argv, const Usage& usage,
                             const std::function<int()>& work);

}  // namespace command_line

#endif  // COMMAND_LINE_ARGUMENTS_H
