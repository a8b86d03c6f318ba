// What the suite's three files share, for every program and library that names or writes one: the
// name each program writes in the current folder, and the line "T[i] = <T[i]>" that begins every
// table line of the totals file and of the choices file. Header-only, so that a program that only
// names a file links nothing that writes one.
#ifndef SUITE_FILES_SUITE_FILES_H
#define SUITE_FILES_SUITE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/digits.h"

namespace suite_files {

inline constexpr const char* kChoicesFileName = "corvane_out.txt";    // corvane's, lestrin's input
inline constexpr const char* kTableListFileName = "lestrin_out.txt";  // lestrin's
inline constexpr const char* kTotalsFileName = "output.txt";          // mirrat's

// Appends line i of the totals file for T, without its line feed: "T[i] = <T[i]>" for i below
// T.size(), and for i = T.size() the summary line "Maximum total bonus = <last T>". T must not be
// empty.
inline void appendTotalsLine(std::string& line, const std::vector<std::int32_t>& T, std::size_t i) {
  if (i < T.size()) {
    line += "T[";
    support::appendDecimal(line, i);
    line += "] = ";
    support::appendDecimal(line, T[i]);
  } else {
    line += "Maximum total bonus = ";
    support::appendDecimal(line, T.back());
  }
}

}  // namespace suite_files

#endif  // SUITE_FILES_SUITE_FILES_H
