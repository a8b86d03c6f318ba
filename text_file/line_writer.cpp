// line_writer: writes kLineWriterContent through writeLines to the file its one argument names,
// or to kLineWriterFile in the current directory, so that text_file's tests run the replacement
// in a process of its own, as the suite's programs run it. Silent and status 0 on success; one
// line on standard error and status 1 when the file cannot be written, as the programs report
// it; status 2 for more than one argument.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "command_line/arguments.h"
#include "text_file/line_writer.h"
#include "text_file/output_file.h"
#include "text_file/replace_error.h"

namespace {

constexpr const char* kName = "line_writer";

// Line k of the content, with its line feed. A replacement made again asks for every line
// again, from the first, so each is found afresh.
std::string_view lineOf(std::size_t k) {
  std::string_view rest = text_file::kLineWriterContent;
  for (std::size_t skipped = 0; skipped < k; ++skipped) {
    rest.remove_prefix(rest.find('\n') + 1);
  }
  return rest.substr(0, rest.find('\n') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: line_writer [FILE]\n", stderr);
    return 2;
  }
  const char* file = argc == 2 ? argv[1] : text_file::kLineWriterFile;
  return command_line::runWork(kName, file, [file] {
    const std::string_view content = text_file::kLineWriterContent;
    const std::size_t lines =
        static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    if (const text_file::WriteFailure failure = text_file::writeLines(
            file, lines, [](std::size_t k, std::string& line) { line = lineOf(k); })) {
      return command_line::reportFailure(kName, "write", file, text_file::reasonFor(file, failure));
    }
    return 0;
  });
}
