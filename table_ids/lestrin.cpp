// lestrin: reads the choices file that corvane wrote in the current directory and lists, highest
// first, the tables whose step raised the best total. Silent and status 0 on success; one line
// on standard error and status 1 when the choices file cannot be read (the list is then left as
// it was) or the list cannot be written, status 2 for an argument it does not take. Running out
// of memory, while reading or writing, is a failure to write the list, which is left as it was.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "command_line/arguments.h"
#include "suite_files/suite_files.h"
#include "table_ids/choices_reader.h"
#include "table_ids/table_list.h"
#include "text_file/replace_error.h"

namespace {

constexpr command_line::Usage kUsage = {
    "lestrin",
    "Reads corvane_out.txt, which corvane writes, in the current folder and\n"
    "writes to lestrin_out.txt a line \"Table <number>\" for every table whose\n"
    "step raised the best total, highest first. An earlier list is replaced\n"
    "only once the new one is whole, and stays as it was when corvane_out.txt\n"
    "cannot be read.\n",
    suite_files::kChoicesFileName,
    suite_files::kTableListFileName,
};

// Reads the choices file and writes the list; returns the status to exit with.
int listTables() {
  support::ErrorOr<table_ids::Choices> choices =
      table_ids::readChoices(suite_files::kChoicesFileName);
  // Only a missing name is corvane's to make: through a link into a missing folder, corvane
  // could write no file either.
  struct stat name {};
  if (choices.error() == std::errc::no_such_file_or_directory &&
      lstat(suite_files::kChoicesFileName, &name) != 0 && errno == ENOENT) {
    return command_line::reportFailure(kUsage.name, "read", suite_files::kChoicesFileName,
                                       choices.error().message() + "; corvane writes it");
  }
  if (!choices) {
    return command_line::reportFailure(kUsage.name, "read", suite_files::kChoicesFileName,
                                       choices.error());
  }
  if (const text_file::WriteFailure failure =
          table_ids::printTableIDs(*choices, suite_files::kTableListFileName)) {
    return command_line::reportFailure(
        kUsage.name, "write", suite_files::kTableListFileName,
        text_file::reasonFor(suite_files::kTableListFileName, failure));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return command_line::runProgram(argc, argv, kUsage, listTables); }
