// corvane: solves the built-in instance and writes its bonus and choice tables to the choices
// file in the current directory. Silent and status 0 on success; one line on standard error and
// status 1 when the file cannot be written, for want of memory too, status 2 for an argument it
// does not take.
#include <system_error>
#include <vector>

#include "choices/choices_file.h"
#include "command_line/arguments.h"
#include "selection/compatibility.h"
#include "selection/tables.h"
#include "suite_files/suite_files.h"
#include "text_file/replace_error.h"

namespace {

constexpr command_line::Usage kUsage = {
    "corvane",
    "Solves the built-in instance of the selection problem and writes its\n"
    "bonus table T, its choice table R and the best total to corvane_out.txt\n"
    "in the current folder. An earlier file is replaced only once the new one\n"
    "is whole.\n",
    "nothing",
    suite_files::kChoicesFileName,
};

// Solves the instance and writes the choices file; returns the status to exit with.
int writeChoicesFile() {
  const selection::Instance instance = selection::builtInInstance();
  const auto [T, R] = selection::computeMaxBonusAndChoices(instance.positions, instance.bonuses);
  if (const text_file::WriteFailure failure =
          choices::writeChoices(suite_files::kChoicesFileName, T, R)) {
    return command_line::reportFailure(
        kUsage.name, "write", suite_files::kChoicesFileName,
        text_file::reasonFor(suite_files::kChoicesFileName, failure));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return command_line::runProgram(argc, argv, kUsage, writeChoicesFile);
}
