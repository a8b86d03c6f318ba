// Fuzz target for the choices reader: every input is read whole and in pieces, as the reader
// takes a file's blocks, and checked against a plain reference reading of the same bytes, built
// on strtoll in the C locale: the same value on every line, with no more runs than the changes of
// value need, and the same count of token-less lines at the end.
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

// What the reference reading gives: one value per line, and the count of token-less lines at the
// end.
struct Reading {
  std::vector<std::int32_t> values;
  std::size_t tokenlessTail = 0;
};

// The reference reading: split into lines at line feeds, then into tokens at the five blank
// characters, and convert the last token with strtoll, clamped to 32 bits. strtoll stops at the
// token's end, a blank or a line feed, and a NUL in a token ends its digits just as any other
// non-digit byte does. It is not the code under test, so it gives libFuzzer no coverage to
// chase and costs no tracing. It fills `choices`, whose vector keeps its storage from one input
// to the next, so that the reference allocates only for an input longer than any before it.
__attribute__((no_sanitize("coverage"))) void referenceReading(const std::string& content,
                                                               Reading& choices) {
  const char* const blanks = " \t\r\v\f";
  choices.values.clear();
  choices.tokenlessTail = 0;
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
      const long long number = std::strtoll(line.data() + first, nullptr, 10);
      current = static_cast<std::int32_t>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
      choices.tokenlessTail = 0;
    } else {
      ++choices.tokenlessTail;
    }
    choices.values.push_back(current);
    start = end + 1;
  }
}

// The reader's runs must give the reference's value on every line, and be as few as they can:
// two neighbouring runs differ in value unless the first one is full.
__attribute__((no_sanitize("coverage"))) bool sameReading(const table_ids::Choices& read,
                                                          const Reading& expected) {
  if (read.tokenlessTail != expected.tokenlessTail ||
      read.runLines.size() != read.runValues.size()) {
    return false;
  }
  std::size_t line = 0;
  for (std::size_t k = 0; k < read.runValues.size(); ++k) {
    if (read.runLines[k] == 0 || read.runLines[k] > expected.values.size() - line ||
        (k > 0 && read.runValues[k] == read.runValues[k - 1] &&
         read.runLines[k - 1] != table_ids::kMaxRunLines)) {
      return false;
    }
    for (std::size_t end = line + read.runLines[k]; line < end; ++line) {
      if (expected.values[line] != read.runValues[k]) {
        return false;
      }
    }
  }
  return line == expected.values.size();
}

// Reads `content` in pieces whose lengths come from its own bytes, 1 to 16 each, so that the
// pieces' ends fall inside tokens, runs of separators and line ends alike.
table_ids::Choices readInPieces(const std::string& content) {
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
