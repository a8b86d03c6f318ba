/* The floor for one run of a program of the suite: a static C program that only opens the totals
 * file, writes its seven lines and closes it. */
#include <stdio.h>

static const char kLines[] =
    "T[0] = 0\nT[1] = 15\nT[2] = 15\nT[3] = 40\nT[4] = 55\nT[5] = 55\n"
    "Maximum total bonus = 55\n";

int main(void) {
  FILE* file = fopen("output.txt", "w");
  if (file == NULL) {
    return 1;
  }
  fputs(kLines, file);
  return fclose(file) == 0 ? 0 : 1;
}
