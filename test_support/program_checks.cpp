#include "test_support/program_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <utility>

#include "selection/compatibility.h"
#include "test_support/built_in_files.h"

namespace test_support {

void expectWritesFile(const std::string& program, const std::string& fileName,
                      const std::string& text, const DirectorySetup& setup) {
  const std::vector<std::string>& programs = suitePrograms();
  const auto listed = std::find(programs.begin(), programs.end(),
                                std::filesystem::path(program).filename().string());
  ASSERT_NE(listed, programs.end()) << program << " is not in SUITE_PROGRAMS (CMakeLists.txt)";
  ASSERT_EQ(suiteOutputFiles().at(static_cast<std::size_t>(listed - programs.begin())), fileName)
      << "SUITE_OUTPUT_FILES (CMakeLists.txt) does not give this program's file";
  const std::string staleContents[] = {"", text + text + "a stale tail without a line feed"};
  // "--" alone ends the options, and the program does its work as without it.
  const std::vector<std::string> commands[] = {{program}, {program, "--"}};
  for (const std::string& stale : staleContents) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(stale.empty() ? "a fresh directory" : "over a longer stale file");
      SCOPED_TRACE(command.size() == 1 ? "no argument" : "the argument --");
      const ScratchDirectory scratch;
      if (setup) {
        setup(scratch);
      }
      if (!stale.empty()) {
        writeFile(scratch.work() / fileName, stale);
      }
      const bool madeNew = !std::filesystem::exists(scratch.work() / fileName);
      const std::size_t entries = entriesIn(scratch.work()) + (madeNew ? 1 : 0);
      const RunResult run = runCommand(command, scratch);
      ASSERT_EQ(run.status, 0);
      ASSERT_EQ(run.out, "");
      ASSERT_EQ(run.err, "");
      ASSERT_EQ(readFile(scratch.work() / fileName), text);
      ASSERT_EQ(entriesIn(scratch.work()), entries) << "the program wrote another file too";
    }
  }
}

void expectReportsWriteFaults(const std::string& program, const std::string& fileName,
                              const DirectorySetup& setup) {
  const std::string programName = std::filesystem::path(program).filename().string();
  for (const WriteFault& fault : writeFaults()) {
    SCOPED_TRACE(fault.name);
    const ScratchDirectory scratch;
    if (setup) {
      setup(scratch);
    }
    const std::filesystem::path file = scratch.work() / fileName;
    fault.prepare(file);
    const RunResult run = runProgram(program, scratch);
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.out, "");
    std::string message = programName;
    message.append(": cannot write ").append(fileName).append(": ").append(fault.reason) += '\n';
    ASSERT_EQ(run.err, message);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    ASSERT_FALSE(std::filesystem::exists(scratch.work() / "missing"));
  }
}

namespace {

// What standard output must hold: exactly `out`, or the usage, which starts with `out` and is
// the same for every row that prints it.
enum class Printed { kExactly, kUsage };
// Where standard output goes.
enum class Output { kToAFile, kToDevFull };

// A command line of a program and what it must give.
struct ArgumentCase {
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
  Printed printed = Printed::kExactly;
  Output output = Output::kToAFile;
};

// An argument and how the refusal shows it: the bytes a terminal could act on as \xHH,
// printable UTF-8 as it is. The escapes are spelt out, not made by the code under test.
std::vector<std::pair<std::string, std::string>> shownArguments() {
  return {
      {"a\nb\tc", R"(a\x0ab\x09c)"},
      {"\x1b[2J", R"(\x1b[2J)"},
      {"\x1f \x20~\x7f", R"(\x1f  ~\x7f)"},
      {"caf\u00e9 \u20ac \U0001f642", "caf\u00e9 \u20ac \U0001f642"},
      {"\u009b[2J", R"(\xc2\x9b[2J)"},
      {"\x9b[2J", R"(\x9b[2J)"},
      {"\u0080|\u009f|\u00a0", "\\xc2\\x80|\\xc2\\x9f|\u00a0"},
      {"abc\u202efed", R"(abc\xe2\x80\xaefed)"},
      {"\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u061c",
       R"(\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad)"
       R"(\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xd8\x9c)"},
      {"\u200d\u202f\u2065\u206a", "\u200d\u202f\u2065\u206a"},
      // Not well-formed: a lone continuation byte, an overlong form, a surrogate, a code point
      // above U+10FFFF, bytes that never occur, a sequence cut short.
      {"\x80", R"(\x80)"},
      {"\xc0\xaf|\xe0\x9f\xbf", R"(\xc0\xaf|\xe0\x9f\xbf)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
      {"\xfe\xff", R"(\xfe\xff)"},
      // Lead bytes that no well-formed sequence starts with, before continuation bytes.
      {"\xc1\xbf|\xf5\x80\x80\x80|\xf7\xbf\xbf\xbf",
       R"(\xc1\xbf|\xf5\x80\x80\x80|\xf7\xbf\xbf\xbf)"},
      {"\xe2\x82", R"(\xe2\x82)"},
      {"\xe2\x82|", R"(\xe2\x82|)"},
      // A lead byte where a continuation byte should be starts a sequence of its own.
      {"\xc3\xc3\xa9", "\\xc3\u00e9"},
  };
}

// The command lines of the program `name` and what each must give: the options, what follows
// "--", standard output that cannot be written, and every argument of shownArguments() refused.
std::vector<ArgumentCase> argumentCases(const std::string& name) {
  constexpr Printed kExactly = Printed::kExactly;
  constexpr Printed kUsage = Printed::kUsage;
  constexpr Output kToDevFull = Output::kToDevFull;
  const std::string refusal = "; try '" + name + " --help'\n";
  const std::string unwritable = name + ": cannot write standard output: No space left on device\n";
  const auto refused = [&name, &refusal](const std::string& shown) {
    return name + ": unexpected argument '" + shown + "'" + refusal;
  };
  const std::string usage = "usage: " + name + " [-h | --help | --version]\n";
  std::vector<ArgumentCase> cases = {
      {{"--help"}, 0, usage, "", kUsage},
      {{"-h"}, 0, usage, "", kUsage},
      {{"--version"}, 0, name + " (selection suite) " SUITE_VERSION "\n", ""},
      {{"x"}, 2, "", refused("x")},
      {{""}, 2, "", refused("")},
      {{"-hx"}, 2, "", refused("-hx")},
      {{"--h"}, 2, "", refused("--h")},
      {{"--help=yes"}, 2, "", refused("--help=yes")},
      {{"--version=1"}, 2, "", refused("--version=1")},
      {{"--versionx"}, 2, "", refused("--versionx")},
      {{"--help", "x"}, 2, "", refused("x")},
      {{"-h", "--version"}, 2, "", refused("--version")},
      {{"--version", "--help"}, 2, "", refused("--help")},
      // "--" ends the options; the program takes no argument after it.
      {{"-h", "--"}, 0, usage, "", kUsage},
      {{"--version", "--"}, 0, name + " (selection suite) " SUITE_VERSION "\n", ""},
      {{"--", "x"}, 2, "", refused("x")},
      {{"--", "--"}, 2, "", refused("--")},
      {{"--", "-h"}, 2, "", refused("-h")},
      {{"--help", "--", "x"}, 2, "", refused("x")},
      {{"---"}, 2, "", refused("---")},
      {{"--help"}, 1, "", unwritable, kExactly, kToDevFull},
      {{"-h"}, 1, "", unwritable, kExactly, kToDevFull},
      {{"--version"}, 1, "", unwritable, kExactly, kToDevFull},
  };
  for (const auto& [argument, shown] : shownArguments()) {
    cases.push_back({{argument}, 2, "", refused(shown)});
  }
  return cases;
}

// The arguments with every byte outside printable ASCII as \xHH, so that the test's own output
// reaches the terminal as safely as the programs' does.
std::string traced(const std::vector<std::string>& arguments) {
  std::string shown;
  for (const std::string& argument : arguments) {
    shown += " '";
    for (const char byte : argument) {
      if (byte >= 0x20 && byte < 0x7f) {
        shown += byte;
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
        shown += hex;
      }
    }
    shown += '\'';
  }
  return shown;
}

// Expects `out` to be the usage of the program `name`: it starts with `start`, names `fileName`
// and the page name(1), no line is wider than 80 columns, and it is `helpText`, which the first
// usage seen sets.
void expectUsage(const std::string& out, const std::string& start, const std::string& name,
                 const std::string& fileName, std::string& helpText) {
  ASSERT_EQ(out.rfind(start, 0), 0u) << out;
  ASSERT_TRUE(out.find(fileName) != std::string::npos) << "no " << fileName << " in\n" << out;
  ASSERT_TRUE(out.find(name + "(1)") != std::string::npos) << "no " << name << "(1) in\n" << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_LE(line.size(), 80u) << line;  // the usage is ASCII: a byte is a column
  }
  if (helpText.empty()) {
    helpText = out;
  }
  ASSERT_EQ(out, helpText);
}

// Runs `program` with the row's arguments in a fresh directory that holds an earlier `fileName`,
// and expects what the row gives, and the directory as it was.
void expectArgumentCase(const std::string& program, const std::string& fileName,
                        const ArgumentCase& c, std::string& helpText) {
  std::vector<std::string> command = {program};
  if (c.output == Output::kToDevFull) {
    command = {"/bin/sh", "-c", R"(exec "$0" "$@" >/dev/full)", program};
  }
  command.insert(command.end(), c.arguments.begin(), c.arguments.end());
  const ScratchDirectory scratch;
  writeFile(scratch.work() / fileName, kEarlierResult);
  const RunResult run = runCommand(command, scratch);
  ASSERT_EQ(run.status, c.status);
  ASSERT_EQ(run.err, c.err);
  if (c.printed == Printed::kUsage) {
    const std::string name = std::filesystem::path(program).filename().string();
    ASSERT_NO_FATAL_FAILURE(expectUsage(run.out, c.out, name, fileName, helpText));
  } else {
    ASSERT_EQ(run.out, c.out);
  }
  ASSERT_EQ(readFile(scratch.work() / fileName), kEarlierResult);
  ASSERT_EQ(entriesIn(scratch.work()), 1u);
}

}  // namespace

void expectArguments(const std::string& program, const std::string& fileName) {
  std::string helpText;
  for (const ArgumentCase& c : argumentCases(std::filesystem::path(program).filename().string())) {
    SCOPED_TRACE(testing::Message()
                 << traced(c.arguments) << (c.output == Output::kToDevFull ? " to /dev/full" : ""));
    ASSERT_NO_FATAL_FAILURE(expectArgumentCase(program, fileName, c, helpText));
  }
}

void expectReportsRemovedFolder(const std::string& program, const std::string& message) {
  const ScratchDirectory scratch;
  const RunResult run =
      runShell("mkdir gone && cd gone && rmdir ../gone && exec \"$0\"", scratch, {program});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, message);
  EXPECT_EQ(entriesIn(scratch.work()), 0u);
}

void linkToAFileElsewhere(const ScratchDirectory& scratch, const std::string& name) {
  std::filesystem::create_directory(scratch.outside("elsewhere"));
  std::filesystem::create_symlink("../elsewhere/" + name, scratch.work() / name);
}

void expectRunsSuite(const std::filesystem::path& bin, const ScratchDirectory& scratch) {
  for (const std::string& program : suitePrograms()) {
    SCOPED_TRACE(program);
    const RunResult run = runProgram((bin / program).string(), scratch);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.out, "");
    ASSERT_EQ(run.err, "");
  }
  // Each program's file, in the order of suitePrograms().
  const std::string contents[] = {builtInChoicesFile(), builtInTableList(), builtInTotalsFile()};
  ASSERT_EQ(suiteOutputFiles().size(), std::size(contents));
  for (std::size_t k = 0; k < std::size(contents); ++k) {
    ASSERT_EQ(readFile(scratch.work() / suiteOutputFiles()[k]), contents[k]);
  }
  ASSERT_EQ(entriesIn(scratch.work()), std::size(contents));
}

namespace {

// A document's blocks: the lines between a line `open` and a line `close`, each block with the
// number of its first line.
struct Block {
  std::size_t line;
  std::vector<std::string> lines;
};

std::vector<Block> blocksIn(const std::string& document, const std::string& open,
                            const std::string& close) {
  std::vector<Block> blocks;
  std::istringstream lines(document);
  bool inside = false;
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (!inside && line == open) {
      inside = true;
      blocks.push_back({number + 1, {}});
    } else if (inside && line == close) {
      inside = false;
    } else if (inside) {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

// A line with every number in it as '#': what it shows whatever the instance.
std::string shapeOf(const std::string& line) {
  std::string shape;
  for (const char c : line) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      shape += c;
    } else if (shape.empty() || shape.back() != '#') {
      shape += '#';
    }
  }
  return shape;
}

// Whether `line` of a block is a command, "$ ...", that ends with "cat <fileName>".
bool catsFile(const std::string& line, const std::string& fileName) {
  const std::string cat = "cat " + fileName;
  return line.rfind("$ ", 0) == 0 && line.size() >= cat.size() &&
         line.compare(line.size() - cat.size(), cat.size(), cat) == 0;
}

// What the command at line `k` of a block prints: the lines up to the next command.
std::vector<std::string> printedAfter(const std::vector<std::string>& lines, std::size_t k) {
  std::vector<std::string> printed;
  for (std::size_t next = k + 1; next < lines.size() && lines[next].rfind("$ ", 0) != 0; ++next) {
    printed.push_back(lines[next]);
  }
  return printed;
}

// Expects the document `name` to show `text` as the whole of one of its blocks, and as what a
// command "cat <fileName>" in a block prints. Each block that stands for it but shows something
// else is named by its file and line.
::testing::AssertionResult showsFile(const std::string& name, const std::string& document,
                                     const std::string& open, const std::string& close,
                                     const std::string& fileName, const std::string& text) {
  const std::vector<std::string> expected = linesOf(text);
  const std::string shape = expected.empty() ? "" : shapeOf(expected.front());
  bool shown = false;
  std::ostringstream stale;
  for (const Block& block : blocksIn(document, open, close)) {
    if (block.lines == expected) {
      shown = true;
    } else if (!block.lines.empty() && shapeOf(block.lines.front()) == shape) {
      stale << name << ':' << block.line << ": this block should read\n" << text;
    }
    for (std::size_t k = 0; k < block.lines.size(); ++k) {
      const std::string& line = block.lines[k];
      if (catsFile(line, fileName) && printedAfter(block.lines, k) != expected) {
        stale << name << ':' << block.line + k + 1 << ": what '" << line.substr(2)
              << "' prints should read\n"
              << text;
      }
    }
  }
  if (!stale.str().empty()) {
    return ::testing::AssertionFailure() << stale.str();
  }
  if (!shown) {
    return ::testing::AssertionFailure() << name << " has no block that reads\n" << text;
  }
  return ::testing::AssertionSuccess();
}

// The text with every run of white space, line breaks included, as one space, and the line each
// of its characters stands on.
struct Prose {
  std::string text;
  std::vector<std::size_t> lines;
};

Prose proseOf(const std::string& document) {
  Prose prose;
  std::size_t line = 1;
  for (const char c : document) {
    const bool space = c == ' ' || c == '\n';
    if (!space || (!prose.text.empty() && prose.text.back() != ' ')) {
      prose.text += space ? ' ' : c;
      prose.lines.push_back(line);
    }
    line += c == '\n' ? 1 : 0;
  }
  return prose;
}

// Expects the prose of the document `name` to hold `phrase`, which starts with `lead`; where it
// does not, names the line of each phrase that starts with `lead` and a number.
::testing::AssertionResult says(const std::string& name, const Prose& prose,
                                const std::string& lead, const std::string& phrase) {
  if (prose.text.find(phrase) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  bool found = false;
  for (std::size_t at = prose.text.find(lead); at != std::string::npos;
       at = prose.text.find(lead, at + 1)) {
    const std::size_t after = at + lead.size();
    if (after < prose.text.size() && prose.text[after] >= '0' && prose.text[after] <= '9') {
      found = true;
      failure << name << ':' << prose.lines[at] << ": \""
              << prose.text.substr(at, phrase.size() + 8) << "...\" should say \"" << phrase
              << "\"\n";
    }
  }
  if (!found) {
    failure << name << " does not say \"" << phrase << "\"";
  }
  return failure;
}

// "8, 10, 15, 22 and 26", as the prose lists numbers.
template <typename Numbers>
std::string listed(const Numbers& numbers) {
  std::string text;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    text += k == 0 ? "" : k + 1 == numbers.size() ? " and " : ", ";
    text += std::to_string(numbers[k]);
  }
  return text;
}

}  // namespace

void expectDocumented(const std::string& page, const std::string& fileName, const std::string& text,
                      const std::vector<std::string>& messages) {
  const std::string readme = readFile(SUITE_README);
  const std::string manual = readFile(page);
  EXPECT_TRUE(showsFile(SUITE_README, readme, "```", "```", fileName, text));
  EXPECT_TRUE(showsFile(page, manual, ".EX", ".EE", fileName, text));
  for (const std::string& message : messages) {
    EXPECT_TRUE(readme.find("\n" + message) != std::string::npos)
        << SUITE_README << " lacks " << message;
    EXPECT_TRUE(manual.find("\n" + message) != std::string::npos) << page << " lacks " << message;
  }
}

void expectDescribesInstance(const std::string& page) {
  const std::string positions = "positions " + listed(selection::kPositions);
  const std::string bonuses = "bonuses " + listed(selection::kBonuses);
  for (const std::string& document : {std::string(SUITE_README), page}) {
    const Prose prose = proseOf(readFile(document));
    EXPECT_TRUE(says(document, prose, "positions ", positions));
    EXPECT_TRUE(says(document, prose, "bonuses ", bonuses));
  }
  // What the README's examples say of the result.
  const Prose readme = proseOf(readFile(SUITE_README));
  std::vector<std::int32_t> ascending = builtInListedTables();
  std::reverse(ascending.begin(), ascending.end());
  EXPECT_TRUE(says(SUITE_README, readme, "The best total, ",
                   "The best total, " + std::to_string(builtInBestTotal()) + ","));
  EXPECT_TRUE(
      says(SUITE_README, readme, "comes from tables ", "comes from tables " + listed(ascending)));
  EXPECT_TRUE(says(SUITE_README, readme, "the list, tables ",
                   "the list, tables " + listed(builtInListedTables())));
}

}  // namespace test_support
