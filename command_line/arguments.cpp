#include "command_line/arguments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "support/digits.h"
#include "support/system_call.h"

namespace command_line {

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at` (no overlong form, no
// surrogate, nothing above U+10FFFF), with its code point in `point`; 0 when none starts there.
// It looks no further than the first byte that cannot go on the sequence, a NUL among them.
std::size_t sequenceAt(const unsigned char* at, char32_t& point) {
  const unsigned char lead = at[0];
  std::size_t length = 1;
  char32_t least = 0;
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    least = 0x80;
    point = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    least = 0x800;
    point = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    least = 0x10000;
    point = lead & 0x07U;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((at[k] & 0xc0U) != 0x80) {
      return 0;
    }
    point = point << 6 | (at[k] & 0x3fU);
  }
  if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
    return 0;
  }
  return length;
}

// Code points that a terminal acts on rather than shows: the C0 and C1 controls and DEL, and the
// bidirectional controls, which reorder the text that follows them.
bool isControl(char32_t point) {
  return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x61c || point == 0x200e ||
         point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
         (point >= 0x2066 && point <= 0x2069);
}

// The argument as it can stand in one line of a terminal: every byte of a control (a line feed
// among them) and every byte that is not part of well-formed UTF-8 is shown as \xHH; the rest,
// such as an accented letter, is shown as it is.
std::string printable(const char* argument) {
  std::string shown;
  const auto* at = reinterpret_cast<const unsigned char*>(argument);
  while (*at != '\0') {
    char32_t point = 0;
    const std::size_t length = sequenceAt(at, point);
    if (length != 0 && !isControl(point)) {
      shown.append(reinterpret_cast<const char*>(at), length);
      at += length;
      continue;
    }
    for (const unsigned char* end = at + std::max<std::size_t>(length, 1); at < end; ++at) {
      shown += "\\x";
      support::appendHex(shown, *at);
    }
  }
  return shown;
}

int printFailure(const char* program, const char* action, const char* file, const char* reason) {
  std::fprintf(stderr, "%s: cannot %s %s: %s\n", program, action, file, reason);
  return 1;
}

// What --help (`help`) or --version prints for the program of `usage`.
std::string helpOrVersion(const Usage& usage, bool help) {
  std::string text = usage.name;
  if (!help) {
    return text.append(" (selection suite) " SUITE_VERSION "\n");
  }
  text.insert(0, "usage: ").append(" [-h | --help | --version]\n\n").append(usage.summary);
  text.append("\nReads:  ").append(usage.reads).append("\nWrites: ").append(usage.writes);
  text.append(
      "\n\n  -h, --help  show this help and exit\n"
      "  --version   show the version and exit\n");
  return text.append("\nSee ")
      .append(usage.name)
      .append("(1) for the files, the messages and the statuses.\n");
}

}  // namespace

std::optional<int> handleArguments(int argc, const char* const* argv, const Usage& usage) {
  const char* const name = usage.name;
  // At most one option, then at most a "--" that ends the options, as getopt takes it, and
  // nothing after. No argument is looked at past argc, which is 0 when argv is empty.
  int next = 1;
  bool help = false;
  bool version = false;
  if (next < argc) {
    help = std::strcmp(argv[next], "-h") == 0 || std::strcmp(argv[next], "--help") == 0;
    version = std::strcmp(argv[next], "--version") == 0;
    next += help || version ? 1 : 0;
  }
  if (next < argc && std::strcmp(argv[next], "--") == 0) {
    ++next;
  }
  if (next < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'; try '%s --help'\n", name,
                 printable(argv[next]).c_str(), name);
    return 2;
  }
  if (!help && !version) {
    return std::nullopt;
  }
  if (const std::error_code error = support::writeAll(STDOUT_FILENO, helpOrVersion(usage, help))) {
    return reportFailure(name, "write", "standard output", error);
  }
  return 0;
}

int reportFailure(const char* program, const char* action, const char* file,
                  std::error_code reason) {
  return printFailure(program, action, file, reason.message().c_str());
}

int reportFailure(const char* program, const char* action, const char* file,
                  const std::string& reason) {
  return printFailure(program, action, file, reason.c_str());
}

int runWork(const char* program, const char* output, const std::function<int()>& work) {
  std::signal(SIGXFSZ, SIG_IGN);
  // Each handler runs after the stack is unwound, so the memory that ran out is free again.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return reportFailure(program, "write", output,
                         std::make_error_code(std::errc::not_enough_memory));
  } catch (const std::exception& exception) {
    return printFailure(program, "write", output, printable(exception.what()).c_str());
  } catch (...) {
    return printFailure(program, "write", output, "Unknown exception");
  }
}

int runProgram(int argc, const char* const* argv, const Usage& usage,
               const std::function<int()>& work) {
  if (const std::optional<int> status = handleArguments(argc, argv, usage)) {
    return *status;
  }
  // In a current folder that was removed no file can be read or made, and "No such file or
  // directory" alone would send the user looking for the file. A removed folder has no links
  // left, and getcwd fails with ENOENT for it; a file system that shows no links for a folder
  // it still has, or a folder outside the root, gives only one of the two.
  struct stat folder {};
  char path[PATH_MAX];
  if (stat(".", &folder) == 0 && folder.st_nlink == 0 && getcwd(path, sizeof path) == nullptr &&
      errno == ENOENT) {
    const bool reads = std::strcmp(usage.reads, "nothing") != 0;
    return printFailure(usage.name, reads ? "read" : "write", reads ? usage.reads : usage.writes,
                        "No such file or directory; the current folder was removed");
  }
  return runWork(usage.name, usage.writes, work);
}

}  // namespace command_line
