// What every output file of the suite shares: each line is flushed as soon as it is written,
// and a file only counts as written once it has been closed cleanly. errno keeps the reason of
// the first failure, so that the caller can report it.
#ifndef TEXT_FILE_LINE_OUTPUT_H
#define TEXT_FILE_LINE_OUTPUT_H

#include <cerrno>
#include <cstdio>

namespace text_file {

// Flushes the line just written to `file`; `printed` is what fprintf returned for it. Returns
// true when both succeeded; otherwise false, with errno saying why.
inline bool flushLine(std::FILE* file, int printed) {
  return printed >= 0 && std::fflush(file) == 0;
}

// Closes `file`, which is released whatever happens. Returns true when `written` holds and the
// close succeeded; otherwise false, with errno from the failed write, or else from the close.
inline bool closeWritten(std::FILE* file, bool written) {
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) {
    errno = writeError;
  }
  return written && closed;
}

}  // namespace text_file

#endif  // TEXT_FILE_LINE_OUTPUT_H
