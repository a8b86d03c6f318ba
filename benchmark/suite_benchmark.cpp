// Cost of the table computations and of the choices reader as the number of items grows, with
// the library's fit of the complexity. Distinct ascending positions keep the compatibility scan
// short (linear in all); equal positions make it run to the start every time (quadratic).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "selection/tables.h"
#include "table_ids/choices_reader.h"
#include "totals/bonus_table.h"

namespace {

using Sequence = std::vector<std::int32_t>;

// Positions 3 apart: each item's compatible predecessor is the one two places below it.
Sequence spreadPositions(std::size_t n) {
  Sequence positions(n);
  for (std::size_t k = 0; k < n; ++k) {
    positions[k] = static_cast<std::int32_t>(3 * k);
  }
  return positions;
}

Sequence someBonuses(std::size_t n) {
  Sequence bonuses(n);
  for (std::size_t k = 0; k < n; ++k) {
    bonuses[k] = static_cast<std::int32_t>(1 + (k * 7919) % 100);
  }
  return bonuses;
}

// All at one position: no item is compatible with another, so every scan runs to the start.
Sequence equalPositions(std::size_t n) {
  Sequence positions(n, 0);
  return positions;
}

void choices(const Sequence& positions, const Sequence& bonuses) {
  benchmark::DoNotOptimize(selection::computeMaxBonusAndChoices(positions, bonuses));
}

void totalsAlone(const Sequence& positions, const Sequence& bonuses) {
  benchmark::DoNotOptimize(totals::computeMaxBonus(positions, bonuses));
}

// One table computation over state.range(0) items laid out by `makePositions`.
void computeTable(benchmark::State& state, Sequence (*makePositions)(std::size_t),
                  void (*compute)(const Sequence&, const Sequence&)) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Sequence positions = makePositions(n);
  const Sequence bonuses = someBonuses(n);
  for (auto _ : state) {
    compute(positions, bonuses);
  }
  state.SetComplexityN(state.range(0));
}

// A choices file of n table lines and the summary line, as the choices program writes it.
void readChoicesFile(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string path = "benchmark_choices." + std::to_string(getpid()) + ".txt";
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    state.SkipWithError("cannot write the choices file");
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::fprintf(file, "T[%zu] = %zu, R[%zu] = %zu\n", i, 10 * i, i, i);
  }
  std::fprintf(file, "Maximum total bonus = %zu\n", 10 * n);
  std::fclose(file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(table_ids::readChoices(path));
  }
  std::remove(path.c_str());
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(computeTable, choicesOnSpreadPositions, spreadPositions, choices)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(computeTable, totalsOnSpreadPositions, spreadPositions, totalsAlone)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oN);
BENCHMARK(readChoicesFile)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(computeTable, choicesOnEqualPositions, equalPositions, choices)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 15)
    ->Complexity(benchmark::oNSquared);

BENCHMARK_MAIN();
