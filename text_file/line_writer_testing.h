// What the tests of how line_writer's file is written and replaced share: its name, the lock
// beside it in a folder others may write, the bytes a run leaves there, and the one line of a
// run that is refused.
#ifndef TEXT_FILE_LINE_WRITER_TESTING_H
#define TEXT_FILE_LINE_WRITER_TESTING_H

#include <functional>
#include <string>
#include <vector>

#include "test_support/io_faults.h"
#include "test_support/program_run.h"
#include "text_file/line_writer.h"

namespace line_writer_testing {

inline constexpr const char* kName = text_file::kLineWriterFile;
// The lock of runs at once beside it, in a folder others may write.
inline const std::string kLockName = std::string(".") + kName + ".lock";
inline const std::vector<test_support::SuiteFile> kFiles = {
    {kName, test_support::FileRole::kOutput}};
// The whole file, as a run that succeeds leaves it.
inline const std::string kWritten = text_file::kLineWriterContent;

// What a run refused with `reason` prints on standard error.
std::string refusal(const std::string& reason);

// Which of the calls named `call` in `trace`, as strace wrote it, is the first for which `is`
// holds: its count among them, strace's `when`, or 0 where none is. `is` sees every line, in
// order, so that it may tell one call from the calls before it.
int occurrenceOf(const std::string& trace, const std::string& call,
                 const std::function<bool(const std::string& line)>& is);

// Runs line_writer in `scratch` in a mount namespace of its own, after `setup`, shell commands
// run in the process that then becomes line_writer.
test_support::RunResult runIsolated(const test_support::ScratchDirectory& scratch,
                                    const std::string& setup);

}  // namespace line_writer_testing

#endif  // TEXT_FILE_LINE_WRITER_TESTING_H
