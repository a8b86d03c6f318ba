#include "command_line/arguments.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "text_file/output_file.h"

namespace command_line {

namespace {

// The argument as it can stand in one line: control bytes, a line feed among them, are shown
// as \xHH.
std::string printable(const char* argument) {
  std::string shown;
  for (const char* at = argument; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += "0123456789abcdef"[byte >> 4];
      shown += "0123456789abcdef"[byte & 15];
    } else {
      shown += *at;
    }
  }
  return shown;
}

}  // namespace

std::optional<int> handleArguments(int argc, const char* const* argv, const Usage& usage) {
  const char* const name = usage.name;
  if (argc <= 1) {
    return std::nullopt;
  }
  const bool help = std::strcmp(argv[1], "--help") == 0;
  const bool version = std::strcmp(argv[1], "--version") == 0;
  if (argc > 2 || !(help || version)) {
    const char* unexpected = help || version ? argv[2] : argv[1];
    std::fprintf(stderr, "%s: unexpected argument '%s'; try '%s --help'\n", name,
                 printable(unexpected).c_str(), name);
    return 2;
  }
  std::string text = name;
  if (help) {
    text.insert(0, "usage: ").append(" [--help | --version]\n\n").append(usage.summary);
    text.append("\nReads:  ").append(usage.reads).append("\nWrites: ").append(usage.writes);
    text.append(
        "\n\n  --help     show this help and exit\n  --version  show the version and exit\n");
    text.append("\nSee ").append(name).append(
        "(1) for the files, the messages and the statuses.\n");
  } else {
    text.append(" (selection suite) " SUITE_VERSION "\n");
  }
  if (const std::error_code error = text_file::writeLine(STDOUT_FILENO, text)) {
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", name, error.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace command_line
