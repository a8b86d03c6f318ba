// Fuzz target for the choices reader: every input is written to a file, read back, and checked
// against a plain reference reading of the same bytes, built on strtoll in the C locale.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "table_ids/choices_reader.h"

namespace {

std::string scratchPath;

// The reference reading: split into lines at line feeds, then into tokens at the five blank
// characters, and convert the last token with strtoll, clamped to 32 bits. A NUL in a token
// ends strtoll's digits just as any other non-digit byte does.
std::vector<std::int32_t> referenceReading(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  const char* const blanks = " \t\r\v\f";
  std::vector<std::int32_t> values;
  std::int32_t current = 0;
  for (const std::string& line : lines) {
    const std::size_t last = line.find_last_not_of(blanks);
    if (last != std::string::npos) {
      const std::size_t blank = line.find_last_of(blanks, last);
      const std::size_t first = blank == std::string::npos ? 0 : blank + 1;
      const std::string token = line.substr(first, last + 1 - first);
      const long long number = std::strtoll(token.c_str(), nullptr, 10);
      if (number > INT32_MAX) {
        current = INT32_MAX;
      } else if (number < INT32_MIN) {
        current = INT32_MIN;
      } else {
        current = static_cast<std::int32_t>(number);
      }
    }
    values.push_back(current);
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* folder = std::getenv("TMPDIR");
  scratchPath = std::string(folder != nullptr ? folder : "/tmp") + "/choices_reader_fuzz." +
                std::to_string(getpid());
  // libFuzzer leaves through exit() when its time is up, so the scratch file goes with it.
  std::atexit([] { std::remove(scratchPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::FILE* file = std::fopen(scratchPath.c_str(), "wb");
  if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
      std::fclose(file) != 0) {
    std::perror(scratchPath.c_str());
    std::abort();
  }
  const std::optional<std::vector<std::int32_t>> values = table_ids::readChoices(scratchPath);
  if (!values || *values != referenceReading(content)) {
    std::fprintf(stderr, "readChoices disagrees with the reference reading\n");
    std::abort();
  }
  return 0;
}
