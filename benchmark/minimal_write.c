/* The floor for one run of a program of the suite: a static C program that only opens the totals
 * file, writes its seven lines, flushes them to disk, closes the file and flushes its folder, the
 * two flushes every program of the suite makes before it exits. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static const char kLines[] =
    "T[0] = 0\nT[1] = 15\nT[2] = 15\nT[3] = 40\nT[4] = 55\nT[5] = 55\n"
    "Maximum total bonus = 55\n";

int main(void) {
  FILE* file = fopen("output.txt", "w");
  if (file == NULL) {
    return 1;
  }
  fputs(kLines, file);
  if (fflush(file) != 0 || fsync(fileno(file)) != 0 || fclose(file) != 0) {
    return 1;
  }
  const int folder = open(".", O_RDONLY);
  return folder >= 0 && fsync(folder) == 0 && close(folder) == 0 ? 0 : 1;
}
