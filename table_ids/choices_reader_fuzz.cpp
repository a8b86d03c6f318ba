// Fuzz target for the choices reader: every input is read whole and in pieces, as the reader
// takes a file's blocks, and checked against a plain reference reading of the same bytes, built
// on strtoll in the C locale: the same value on every line, with no more runs than the changes of
// value need, the same runs before the summary line, and a refusal exactly where no line ends
// with a number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "table_ids/choices_reader.h"

namespace {

// What the reference reading gives: one value per line, how many runs of equal values the lines
// before the summary line (the last that holds a token) make, and whether a line ends with a
// number.
struct Reading {
  std::vector<std::int32_t> values;
  std::size_t runsBeforeSummary = 0;
  bool anyNumber = false;
};

// The reference reading: split into lines at line feeds, then into tokens at the five blank
// characters, and convert the last token with strtoll, clamped to 32 bits; where strtoll takes no
// digits, the line does not end with a number. strtoll stops at the token's end, a blank or a line
// feed, and a NUL in a token ends its digits just as any other non-digit byte does. It is not the
// code under test, so it gives libFuzzer no coverage to chase and costs no tracing. It fills
// `choices`, whose vector keeps its storage from one input to the next, so that the reference
// allocates only for an input longer than any before it.
__attribute__((no_sanitize("coverage"))) void referenceReading(const std::string& content,
                                                               Reading& choices) {
  const char* const blanks = " \t\r\v\f";
  choices.values.clear();
  choices.anyNumber = false;
  std::size_t summary = 0;  // the index of the last line with a token, or 0 without one
  std::int32_t current = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      end = content.size();
    }
    const std::string_view line(content.data() + start, end - start);
    const std::size_t last = line.find_last_not_of(blanks);
    if (last != std::string_view::npos) {
      const std::size_t blank = line.find_last_of(blanks, last);
      const std::size_t first = blank == std::string_view::npos ? 0 : blank + 1;
      char* digitsEnd = nullptr;
      const long long number = std::strtoll(line.data() + first, &digitsEnd, 10);
      current = static_cast<std::int32_t>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
      choices.anyNumber = choices.anyNumber || digitsEnd != line.data() + first;
      summary = choices.values.size();
    }
    choices.values.push_back(current);
    start = end + 1;
  }
  choices.runsBeforeSummary = 0;
  for (std::size_t line = 0; line < summary; ++line) {
    if (line == 0 || choices.values[line] != choices.values[line - 1]) {
      ++choices.runsBeforeSummary;
    }
  }
}

// The reader's runs must give the reference's value on every line, and be as few as they can:
// two neighbouring runs never share a value. Without a number, the reader must refuse the input.
__attribute__((no_sanitize("coverage"))) bool sameReading(
    const support::ErrorOr<table_ids::Choices>& read, const Reading& expected) {
  if (!expected.anyNumber || !read) {
    return !expected.anyNumber && read.error() == table_ids::ChoicesError::kNoNumber;
  }
  if (read->runsBeforeSummary() != expected.runsBeforeSummary) {
    return false;
  }
  std::size_t line = 0;
  bool first = true;
  std::int32_t before = 0;
  for (const table_ids::Run& run : read->runs()) {
    if (run.lines == 0 || run.lines > expected.values.size() - line ||
        (!first && run.value == before)) {
      return false;
    }
    for (const std::uint64_t end = line + run.lines; line < end; ++line) {
      if (expected.values[line] != run.value) {
        return false;
      }
    }
    first = false;
    before = run.value;
  }
  return line == expected.values.size();
}

// Reads `content` in pieces whose lengths come from its own bytes, 1 to 16 each, so that the
// pieces' ends fall inside tokens, runs of separators and line ends alike.
support::ErrorOr<table_ids::Choices> readInPieces(const std::string& content) {
  table_ids::ChoicesScan scan;
  std::size_t from = 0;
  while (from < content.size()) {
    const std::size_t length = std::min<std::size_t>(
        1 + static_cast<unsigned char>(content[from]) % 16, content.size() - from);
    scan.feed(content.data() + from, length);
    from += length;
  }
  return std::move(scan).finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Copied, so that strtoll meets a NUL after the last token, into storage kept for the next
  // input, as is the reference's.
  static std::string content;
  static Reading expected;
  content.assign(reinterpret_cast<const char*>(data), size);
  referenceReading(content, expected);
  table_ids::ChoicesScan whole;
  whole.feed(content.data(), content.size());
  if (!sameReading(std::move(whole).finish(), expected)) {
    std::fprintf(stderr, "reading the input whole disagrees with the reference reading\n");
    std::abort();
  }
  if (!sameReading(readInPieces(content), expected)) {
    std::fprintf(stderr, "reading the input in pieces disagrees with the reference reading\n");
    std::abort();
  }
  return 0;
}
