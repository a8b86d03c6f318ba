// Choices made and taken apart by the tests: from (value, lines) pairs, and back into pairs or
// into one value per line.
#ifndef TABLE_IDS_CHOICES_TESTING_H
#define TABLE_IDS_CHOICES_TESTING_H

#include <cstdint>
#include <utility>
#include <vector>

#include "table_ids/choices_reader.h"

namespace choices_testing {

// (value, lines) pairs, in file order.
using Runs = std::vector<std::pair<std::int32_t, std::uint64_t>>;

// The choices of a file with `lines` lines of each pair's value, each line holding a token,
// followed by `tokenlessLines` lines that hold none.
inline table_ids::Choices choicesOf(const Runs& runs, std::uint64_t tokenlessLines = 0) {
  table_ids::Choices choices;
  for (const auto& [value, lines] : runs) {
    for (std::uint64_t line = 0; line < lines; ++line) {
      choices.addLine(value);
    }
  }
  for (std::uint64_t line = 0; line < tokenlessLines; ++line) {
    choices.addTokenlessLine();
  }
  return choices;
}

inline Runs runsOf(const table_ids::Choices& choices) {
  Runs runs;
  for (const table_ids::Run& run : choices.runs()) {
    runs.emplace_back(run.value, run.lines);
  }
  return runs;
}

// Each run's value as many times as it has lines: memory by the lines, for small inputs only.
inline std::vector<std::int32_t> valuesByLine(const table_ids::Choices& choices) {
  std::vector<std::int32_t> values;
  for (const table_ids::Run& run : choices.runs()) {
    values.insert(values.end(), run.lines, run.value);
  }
  return values;
}

}  // namespace choices_testing

#endif  // TABLE_IDS_CHOICES_TESTING_H
