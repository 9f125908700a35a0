// Formatting throughput: FormatNumber as a panel fill or a table uses it, and
// FormatDateTime with names.
#include <benchmark/benchmark.h>

#include "format/format.h"
#include "platform/text/locale.h"

namespace {

void BM_FormatNumber(benchmark::State& state) {
  NumberStyle style = static_cast<NumberStyle>(state.range(0));
  char16_t* out = FormatScratch();
  int32_t raw = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatNumber(out, raw, style, u"Temp %% C", 2, -2));
    raw += 7919;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatNumber)->DenseRange(1, 4)->ArgName("style");

void BM_FormatDateTime(benchmark::State& state) {
  SetLocaleName("en_US");
  DateTime value{15, 30, 8, 3, 5, 3, 2006};
  char16_t* out = FormatScratch();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatDateTime(out, value, u"%dddd% %dd% %MMMM% %yyyy% %HH%:%mm%"));
    value.second = static_cast<int8_t>((value.second + 1) % 60);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatDateTime);

}  // namespace
