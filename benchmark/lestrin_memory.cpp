// Peak memory of lestrin, the program at the path given as the first argument, on two large
// choices files made in the directory given as the second: the built-in choices file followed by
// 2^24 line feeds, whose list is the built-in one, and 2^20 table lines whose value changes on
// every line, whose list has a line for nearly every one of them. lestrin's memory should follow
// the lines it writes, not the lines it reads. Prints the peak resident size of each run, as the
// kernel counts it for a child that has ended; exits 1 when a run fails or writes a wrong list.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "benchmark/changing_choices.h"
#include "choices/choices_file.h"
#include "selection/compatibility.h"
#include "selection/tables.h"

namespace {

constexpr std::size_t kLineFeeds = std::size_t{1} << 24;
constexpr std::size_t kChangingLines = std::size_t{1} << 20;

// The built-in choices file, as corvane writes it, then kLineFeeds line feeds.
bool writeLineFeedsAfterBuiltInChoices(const std::string& path) {
  const selection::Instance instance = selection::builtInInstance();
  const auto [T, R] = selection::computeMaxBonusAndChoices(instance.positions, instance.bonuses);
  if (choices::writeChoices(path.c_str(), T, R)) {
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string block(std::size_t{1} << 16, '\n');
  for (std::size_t written = 0; written < kLineFeeds; written += block.size()) {
    out << block;
  }
  out.close();
  return static_cast<bool>(out);
}

// kChangingLines table lines with R[i] = i, then the summary line: R changes on every line, as
// in the reader's benchmark.
bool writeChangingValues(const std::string& path) {
  return !benchmark_files::writeChangingChoices(path, kChangingLines);
}

// The list lestrin should write for the changing values: every R but the first, highest first.
std::string changingValuesList() {
  std::string list;
  for (std::size_t i = kChangingLines - 1; i > 0; --i) {
    list += "Table " + std::to_string(i) + '\n';
  }
  return list;
}

// The list lestrin should write for the built-in choices: every step of R that changed it,
// highest first.
std::string builtInList() {
  const selection::Instance instance = selection::builtInInstance();
  const std::vector<std::int32_t> R =
      selection::computeMaxBonusAndChoices(instance.positions, instance.bonuses).second;
  std::string list;
  for (std::size_t i = R.size() - 1; i > 0; --i) {
    if (R[i] != R[i - 1]) {
      list += "Table " + std::to_string(R[i]) + '\n';
    }
  }
  return list;
}

// Runs `program` in `scratch` and returns its peak resident size in KiB, or -1 when it does not
// exit with status 0.
long peakKibOfRun(const std::string& program, const std::string& scratch) {
  const pid_t child = fork();
  if (child < 0) {
    return -1;
  }
  if (child == 0) {
    if (chdir(scratch.c_str()) == 0) {
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lestrin_memory LESTRIN FOLDER\n");
    return 2;
  }
  const std::string program = std::filesystem::absolute(argv[1]).string();
  struct Case {
    const char* name;
    const char* scratch;
    bool (*write)(const std::string& path);
    std::string (*list)();
  };
  const Case cases[] = {
      {"2^24 line feeds after the built-in choices", "line_feeds",
       writeLineFeedsAfterBuiltInChoices, builtInList},
      {"2^20 changing values", "changing_values", writeChangingValues, changingValuesList},
  };
  int status = 0;
  std::printf("lestrin's peak resident memory\n");
  for (const Case& c : cases) {
    const std::filesystem::path scratch = std::filesystem::path(argv[2]) / c.scratch;
    std::error_code error;
    std::filesystem::remove_all(scratch, error);
    std::filesystem::create_directories(scratch, error);
    const std::filesystem::path choicesFile = scratch / "corvane_out.txt";
    if (error || !c.write(choicesFile.string())) {
      std::fprintf(stderr, "lestrin_memory: cannot write %s\n", choicesFile.c_str());
      return 1;
    }
    const long kib = peakKibOfRun(program, scratch.string());
    if (kib < 0 || contentOf(scratch / "lestrin_out.txt") != c.list()) {
      std::fprintf(stderr, "lestrin_memory: lestrin failed on %s\n", c.name);
      status = 1;
      continue;
    }
    const auto bytes = std::filesystem::file_size(choicesFile, error);
    std::printf("  %-44s %6.1f MiB, reading %5.1f MiB\n", c.name, static_cast<double>(kib) / 1024,
                static_cast<double>(bytes) / (1 << 20));
    std::filesystem::remove_all(scratch, error);
  }
  return status;
}
