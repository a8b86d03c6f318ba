// Fuzz target for the choices reader: every input is read whole and in pieces, as the reader
// takes a file's blocks, and checked against a plain reference reading of the same bytes, built
// on strtoll in the C locale: the same values, and the same count of token-less lines at the end.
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

// The reference reading: split into lines at line feeds, then into tokens at the five blank
// characters, and convert the last token with strtoll, clamped to 32 bits. strtoll stops at the
// token's end, a blank or a line feed, and a NUL in a token ends its digits just as any other
// non-digit byte does. It is not the code under test, so it gives libFuzzer no coverage to
// chase and costs no tracing.
__attribute__((no_sanitize("coverage"))) table_ids::Choices referenceReading(
    const std::string& content) {
  const char* const blanks = " \t\r\v\f";
  table_ids::Choices choices;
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
  return choices;
}

bool sameReading(const table_ids::Choices& a, const table_ids::Choices& b) {
  return a.values == b.values && a.tokenlessTail == b.tokenlessTail;
}

// Reads `content` in pieces whose lengths come from its own bytes, 1 to 16 each, so that the
// pieces' ends fall inside tokens, runs of separators and line ends alike.
table_ids::Choices readInPieces(const std::string& content) {
  table_ids::ChoicesScan scan;
  std::size_t from = 0;
  while (from < content.size()) {
    const std::size_t length = std::min<std::size_t>(
        1 + static_cast<unsigned char>(content[from]) % 16, content.size() - from);
    table_ids::scanChoices(scan, content.data() + from, length);
    from += length;
  }
  return table_ids::finishChoices(std::move(scan));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const table_ids::Choices expected = referenceReading(content);
  table_ids::ChoicesScan whole;
  table_ids::scanChoices(whole, content.data(), content.size());
  if (!sameReading(table_ids::finishChoices(std::move(whole)), expected)) {
    std::fprintf(stderr, "reading the input whole disagrees with the reference reading\n");
    std::abort();
  }
  if (!sameReading(readInPieces(content), expected)) {
    std::fprintf(stderr, "reading the input in pieces disagrees with the reference reading\n");
    std::abort();
  }
  return 0;
}
