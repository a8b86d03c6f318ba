/* The floor for one run of a program of the suite: a static C program that writes the totals
 * file durably with bare system calls, as the programs do, and nothing else: a hidden file beside
 * it, its seven lines in one write, its flush to disk and close, the rename over the name, and the
 * flush of the folder. No stdio, whose set-up the programs do not pay either. */
/* O_CLOEXEC and O_DIRECTORY come from POSIX.1-2008, which plain C17 (-std=c17) leaves out. */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): the feature test macro */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static const char kLines[] =
    "T[0] = 0\nT[1] = 15\nT[2] = 15\nT[3] = 40\nT[4] = 55\nT[5] = 55\n"
    "Maximum total bonus = 55\n";
static const char kHidden[] = ".output.txt.000000000000";

int main(void) {
  const int file = open(kHidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0) {
    return 1;
  }
  const ssize_t length = (ssize_t)(sizeof kLines - 1);
  if (write(file, kLines, sizeof kLines - 1) != length || fsync(file) != 0 || close(file) != 0 ||
      rename(kHidden, "output.txt") != 0) {
    unlink(kHidden);
    return 1;
  }
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 && fsync(folder) == 0 && close(folder) == 0 ? 0 : 1;
}
