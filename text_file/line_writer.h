// What line_writer, the program of text_file's own tests, writes: a few lines of different
// lengths, seven, so that a test may stop or fail a run at a write in the middle of the file and
// still see a write after it.
#ifndef TEXT_FILE_LINE_WRITER_H
#define TEXT_FILE_LINE_WRITER_H

namespace text_file {

// The file line_writer writes in the current directory when no argument names another.
inline constexpr const char* kLineWriterFile = "line_writer_out.txt";

// The whole file, byte for byte; each of its lines goes in one write.
inline constexpr const char* kLineWriterContent =
    "the first line\n"
    "a second, longer than the first\n"
    "3\n"
    "\n"
    "the fifth, after an empty line\n"
    "six\n"
    "and the seventh, the last\n";

}  // namespace text_file

#endif  // TEXT_FILE_LINE_WRITER_H
