// mirrat: solves the built-in instance and writes its bonus table to the totals file in the
// current directory. Silent and status 0 on success; one line on standard error and status 1 when
// the file cannot be written, for want of memory too, status 2 for an argument it does not take.
#include <system_error>
#include <vector>

#include "command_line/arguments.h"
#include "selection/bonus_table.h"
#include "selection/compatibility.h"
#include "suite_files/suite_files.h"
#include "text_file/replace_error.h"
#include "totals/totals_file.h"

namespace {

constexpr command_line::Usage kUsage = {
    "mirrat",
    "Solves the built-in instance of the selection problem and writes its\n"
    "bonus table T and the best total to output.txt in the current folder.\n"
    "An earlier file is replaced only once the new one is whole.\n",
    "nothing",
    suite_files::kTotalsFileName,
};

// Solves the instance and writes the totals file; returns the status to exit with.
int writeTotalsFile() {
  const selection::Instance instance = selection::builtInInstance();
  const std::vector<std::int32_t> T =
      selection::computeMaxBonus(instance.positions, instance.bonuses);
  if (const text_file::WriteFailure failure =
          totals::writeTotals(suite_files::kTotalsFileName, T)) {
    return command_line::reportFailure(kUsage.name, "write", suite_files::kTotalsFileName,
                                       text_file::reasonFor(suite_files::kTotalsFileName, failure));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return command_line::runProgram(argc, argv, kUsage, writeTotalsFile);
}
