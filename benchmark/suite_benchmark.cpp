// Cost of the table computations and of the choices reader as the input grows, each beside a
// yardstick in the same binary: the textbook recurrence that finds every compatible predecessor
// by binary search (ascending positions only), and a plain line-by-line reader.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/changing_choices.h"
#include "selection/arithmetic.h"
#include "selection/bonus_table.h"
#include "selection/compatibility.h"
#include "selection/tables.h"
#include "table_ids/choices_reader.h"

namespace {

using Sequence = std::vector<std::int32_t>;

// Ascending, each position 1 to 6 above the one before.
Sequence ascendingPositions(std::size_t n) {
  std::mt19937 random(8);
  std::uniform_int_distribution<std::int32_t> gap(1, 6);
  Sequence positions(n);
  std::int32_t position = 0;
  for (std::int32_t& p : positions) {
    position += gap(random);
    p = position;
  }
  return positions;
}

// Ascending in clusters of 64 items that lie within 4 of each other, 100 apart.
Sequence clusteredPositions(std::size_t n) {
  Sequence positions(n);
  for (std::size_t k = 0; k < n; ++k) {
    positions[k] = static_cast<std::int32_t>(100 * (k / 64) + (k % 64) / 13);
  }
  return positions;
}

// All at one position: no item is compatible with another.
Sequence equalPositions(std::size_t n) {
  Sequence positions(n, 0);
  return positions;
}

// The ascending positions, last first.
Sequence descendingPositions(std::size_t n) {
  Sequence positions = ascendingPositions(n);
  std::reverse(positions.begin(), positions.end());
  return positions;
}

// The ascending positions in random order.
Sequence shuffledPositions(std::size_t n) {
  Sequence positions = ascendingPositions(n);
  std::shuffle(positions.begin(), positions.end(), std::mt19937(21));
  return positions;
}

Sequence someBonuses(std::size_t n) {
  Sequence bonuses(n);
  for (std::size_t k = 0; k < n; ++k) {
    bonuses[k] = static_cast<std::int32_t>(1 + (k * 7919) % 100);
  }
  return bonuses;
}

// The textbook recurrence on ascending positions: the compatible predecessor of item k is the
// last one below positions[k] - 4, found by binary search. Same tables as the suite's.
std::pair<Sequence, Sequence> textbookTables(const Sequence& positions, const Sequence& bonuses) {
  const std::size_t n = positions.size();
  Sequence T(n + 1, 0);
  Sequence R(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int64_t bound = std::int64_t{positions[k]} - selection::kCompatibilityDistance;
    const auto first = std::lower_bound(
        positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(k), bound,
        [](std::int32_t position, std::int64_t limit) { return position < limit; });
    const std::ptrdiff_t a = first - positions.begin() - 1;
    const std::int32_t candidate =
        a < 0 ? bonuses[k]
              : selection::saturatingAdd(bonuses[k], T[static_cast<std::size_t>(a) + 1]);
    if (candidate > T[k]) {
      T[k + 1] = candidate;
      R[k + 1] = static_cast<std::int32_t>(k + 1);
    } else {
      T[k + 1] = T[k];
      R[k + 1] = R[k];
    }
  }
  return {std::move(T), std::move(R)};
}

using Positions = Sequence (*)(std::size_t);

// The shapes of positions that the tables are timed on, each under its name in the benchmarks'
// names (BM_Choices/Ascending) and its description in the ratio tables. The textbook's binary
// search needs ascending positions, so it runs on those only.
struct Shape {
  const char* name;
  const char* description;
  Positions positions;
  bool ascending;
};
const Shape kShapes[] = {
    {"Ascending", "ascending, gaps of 1 to 6", ascendingPositions, true},
    {"Clusters", "clusters of 64 items within 4", clusteredPositions, true},
    {"Equal", "all equal", equalPositions, true},
    {"Descending", "descending", descendingPositions, false},
    {"Random", "shuffled", shuffledPositions, false},
};

constexpr std::int64_t kFewest = 1 << 10;
constexpr std::int64_t kMost = 1 << 20;

template <typename Compute>
void timeTables(benchmark::State& state, Positions makePositions, Compute compute) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Sequence positions = makePositions(n);
  const Sequence bonuses = someBonuses(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(compute(positions, bonuses));
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Registers `family`/shape for every shape, or for the ascending ones only.
template <typename Compute>
void registerTables(const std::string& family, Compute compute, bool ascendingOnly) {
  for (const Shape& shape : kShapes) {
    if (ascendingOnly && !shape.ascending) {
      continue;
    }
    benchmark::RegisterBenchmark((family + "/" + shape.name).c_str(),
                                 [positions = shape.positions, compute](benchmark::State& state) {
                                   timeTables(state, positions, compute);
                                 })
        ->RangeMultiplier(4)
        ->Range(kFewest, kMost)
        ->Complexity(benchmark::oN);
  }
}

// The plain way to read the choices file: a line at a time, its last token found by hand and
// converted with strtoll, clamped to 32 bits; a line without tokens repeats the value before.
Sequence plainReading(const std::string& path) {
  std::ifstream in(path);
  Sequence values;
  std::int32_t current = 0;
  std::string line;
  const char* const blanks = " \t\r\v\f";
  while (std::getline(in, line)) {
    const std::size_t last = line.find_last_not_of(blanks);
    if (last != std::string::npos) {
      const std::size_t blank = line.find_last_of(blanks, last);
      const std::size_t first = blank == std::string::npos ? 0 : blank + 1;
      const long long number = std::strtoll(line.c_str() + first, nullptr, 10);
      current = static_cast<std::int32_t>(
          std::clamp<long long>(number, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max()));
    }
    values.push_back(current);
  }
  return values;
}

// Reads a choices file of n table lines and the summary line, as the choices program writes it.
template <typename Read>
void timeReading(benchmark::State& state, Read read) {
  const std::string path = "benchmark_choices." + std::to_string(getpid()) + ".txt";
  if (benchmark_files::writeChangingChoices(path, static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("cannot write the choices file");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(path));
  }
  std::remove(path.c_str());
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadChoices(benchmark::State& state) {
  timeReading(state, [](const std::string& path) { return table_ids::readChoices(path.c_str()); });
}

void BM_PlainReader(benchmark::State& state) { timeReading(state, plainReading); }

}  // namespace

BENCHMARK(BM_ReadChoices)->RangeMultiplier(4)->Range(kFewest, kMost)->Complexity(benchmark::oN);
BENCHMARK(BM_PlainReader)->RangeMultiplier(4)->Range(kFewest, kMost)->Complexity(benchmark::oN);

namespace {

// Google Benchmark's console report and, last, the medians of the repetitions at the largest
// size as ratios, in the tables and with the names that CONTRIBUTING.md's Performance section
// describes.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, as the library's own console report is.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") {
        continue;
      }
      // "BM_Choices/Ascending/1048576" is family "ChoicesAscending" at 1048576 items.
      std::string name = run.run_name.str();
      const std::size_t sizeAt = name.rfind('/');
      if (name.rfind("BM_", 0) != 0 || sizeAt == std::string::npos) {
        continue;
      }
      const std::int64_t size = std::atoll(name.c_str() + sizeAt + 1);
      name = name.substr(3, sizeAt - 3);
      name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
      medians_[name][size] = run.GetAdjustedRealTime();
      largest_ = std::max(largest_, size);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedians of the repetitions, per item, at %lld items\n\n",
                static_cast<long long>(largest_));
    std::printf("choices reader / plain reader: %s\n\n",
                ratio("ReadChoices", "PlainReader").c_str());
    std::printf(
        "| positions | bonus and choice tables / textbook | bonus table alone / textbook "
        "| bonus and choice tables / bonus table alone |\n|---|---:|---:|---:|\n");
    for (const Shape& shape : kShapes) {
      const std::string s = shape.name;
      std::printf("| %s | %s | %s | %s |\n", shape.description,
                  ratio("Choices" + s, "Textbook" + s).c_str(),
                  ratio("Totals" + s, "Textbook" + s).c_str(),
                  ratio("Choices" + s, "Totals" + s).c_str());
    }
    std::printf(
        "\n| positions | bonus and choice tables / ascending | bonus table alone / ascending "
        "|\n|---|---:|---:|\n");
    for (const Shape& shape : kShapes) {
      const std::string s = shape.name;
      if (s != "Ascending") {
        std::printf("| %s | %s | %s |\n", shape.description,
                    ratio("Choices" + s, "ChoicesAscending").c_str(),
                    ratio("Totals" + s, "TotalsAscending").c_str());
      }
    }
  }

 private:
  // The two families' medians at the largest size, one over the other, in two decimals; empty
  // where either was not run.
  [[nodiscard]] std::string ratio(const std::string& numerator,
                                  const std::string& denominator) const {
    const auto median = [this](const std::string& family) {
      const auto found = medians_.find(family);
      if (found == medians_.end()) {
        return 0.0;
      }
      const auto at = found->second.find(largest_);
      return at == found->second.end() ? 0.0 : at->second;
    };
    const double a = median(numerator);
    const double b = median(denominator);
    if (a <= 0 || b <= 0) {
      return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
  }

  std::map<std::string, std::map<std::int64_t, double>> medians_;
  std::int64_t largest_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  registerTables("BM_Choices", selection::computeMaxBonusAndChoices, false);
  registerTables("BM_Totals", selection::computeMaxBonus, false);
  registerTables("BM_Textbook", textbookTables, true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
