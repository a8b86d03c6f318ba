// Every I/O system call a program makes on the suite's files, failed one at a time with strace's
// fault injection on the unmodified binary. Only calls on the named files are traced and failed,
// so the start-up work of the C library or of a sanitizer runtime is never touched.
#ifndef TEST_SUPPORT_IO_FAULTS_H
#define TEST_SUPPORT_IO_FAULTS_H

#include <string>
#include <vector>

#include "test_support/program_checks.h"

namespace test_support {

// A file of the current folder that the program reads or writes.
struct SuiteFile {
  const char* name;
  bool output;  // written by the program; otherwise only read
};

// Runs the program once in a fresh folder (after `setup`, and with an earlier content in its
// output file) under strace to list its system calls on `files`. Then, for each of those calls
// and each of its errors (EIO; ENOSPC too for write and close), runs it again in a fresh folder
// with that one call failing, and expects status 1, nothing on standard output, the one line
// "<program>: cannot read|write <file>: <reason>" on standard error, every input unchanged, and
// the output as it was when the failure came before the output was opened, otherwise absent.
void expectFailsCleanlyOnEveryIoFault(const std::string& program,
                                      const std::vector<SuiteFile>& files,
                                      FolderSetup setup = nullptr);

}  // namespace test_support

#endif  // TEST_SUPPORT_IO_FAULTS_H
