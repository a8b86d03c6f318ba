#include "choices/choices_file.h"

#include <cerrno>
#include <cstddef>
#include <string>

#include "text_file/output_file.h"

namespace choices {

bool writeChoices(const char* path, const std::vector<std::int32_t>& T,
                  const std::vector<std::int32_t>& R) {
  if (T.empty() || T.size() != R.size()) {
    errno = EINVAL;
    return false;
  }
  const int fd = text_file::createOutput(path);
  if (fd < 0) {
    return false;
  }
  bool written = true;
  std::string line;
  for (std::size_t i = 0; i < T.size() && written; ++i) {
    line = "T[";
    text_file::appendDecimal(line, i);
    line += "] = ";
    text_file::appendDecimal(line, T[i]);
    line += ", R[";
    text_file::appendDecimal(line, i);
    line += "] = ";
    text_file::appendDecimal(line, R[i]);
    line += '\n';
    written = text_file::writeLine(fd, line);
  }
  if (written) {
    line = "Maximum total bonus = ";
    text_file::appendDecimal(line, T.back());
    line += '\n';
    written = text_file::writeLine(fd, line);
  }
  return text_file::finishOutput(fd, written, path);
}

}  // namespace choices
