// Data table benchmarks on a logged matrix of 100,000 rows x 6 series:
//   - opening the table dialog until its first screen is painted and it is
//     closed again: goal at most 16 ms (the list formats only what it shows);
//   - CSV export of every line, next to a minimal exporter in the same run
//     (fprintf of each cell into a buffered file): goal at most 1.5x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/ui/screen.h"
#include "protocol_frames.h"
#include "services/settings.h"
#include "table/table.h"
#include "table/table_internal.h"

namespace {

using bench_frames::U32;

constexpr uint32_t kRows = 100000;
constexpr uint32_t kSeries = 6;
constexpr uint32_t kId = 1;

int32_t CellValue(uint32_t row, uint32_t series) {
  return static_cast<int32_t>((row * 37u + series * 1000u) % 20000u) - 10000;
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
}

// The live list holds one matrix control: cells series after series, a
// number label per row, every row in use.
void LoadLog(Session& session) {
  std::string value;
  for (uint32_t c = 0; c < kSeries; ++c)
    for (uint32_t i = 0; i < kRows; ++i) value += U32(static_cast<uint32_t>(CellValue(i, c)));
  for (uint32_t i = 0; i < kRows; ++i) value += U32(i * 5);
  value += U32(kRows);
  std::string names;
  for (uint32_t c = 0; c < kSeries; ++c) names += "S" + std::to_string(c) + '\0';
  std::string block = bench_frames::Block('M', 1u << CF_ROW_LABEL_KIND_SHIFT, kId, value,
                                          {{'Z', "Log"},
                                           {'n', U32(kRows)},
                                           {'N', U32(kSeries)},
                                           {'A', names},
                                           {'a', "Time"},
                                           {'F', "%%"},
                                           {'f', "%%"},
                                           {'d', "\1"},
                                           {'e', "\xff"}});
  std::string payload = U32(1) + U32(static_cast<uint32_t>(block.size())) + block;
  WireSource source = MemorySource(payload.data(), payload.size());
  (void)DecodeControlListFrom(session, source);
}

struct TableBench {
  std::shared_ptr<Session> session = CreateSession();
  TableBench() {
    UiInit();
    SetSettingsPath(TempFolder() + "/kvt_bench_table.db");
    LoadLog(*session);
  }
  ~TableBench() {
    SessionShutdown(*session);
    UiShutdown();
  }
};

// Opens the table; the loop's first idle turn paints the screen (as a
// presenter does) and presses Done.
void BM_OpenDataTable(benchmark::State& state) {
  TableBench bench;
  Canvas canvas = MakeCanvas(GetUiConfig().width, GetUiConfig().height);
  SetUiHost({[&](int) {
               RenderScreen(canvas);
               PressKey(kKeySoft1);
             },
             nullptr});
  for (auto _ : state) OpenDataTable(*bench.session, kId);
  SetUiHost({});
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_OpenDataTable)->Unit(benchmark::kMillisecond);

// The export's own steps (the file-name dialog aside) from the table's copy
// of the matrix, and the minimal exporter writing the same cells.
void BM_CsvExport(benchmark::State& state) {
  TableBench bench;
  TableState table;
  table.session = bench.session.get();
  {
    ControlLockHold hold(bench.session->controls);
    MatrixView view;
    ReadMatrixView(bench.session->controls, kId, view);
    CopyMatrix(view, table.data);
    table.headers = TableHeaders(view);
  }
  table.label = true;
  table.lines = kRows;
  const std::string path = TempFolder() + "/kvt_bench_export.csv";
  const std::u16string wide_path(path.begin(), path.end());
  double client_s = 0, minimal_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string bytes = CsvBytes(
        table.headers, table.lines,
        [&table](uint32_t line, size_t column) {
          return std::u16string_view(TableCellText(table, line, static_cast<uint32_t>(column)));
        },
        u';', CsvEncoding::kCodePage);
    WriteCsvFile(wide_path, bytes);
    auto middle = std::chrono::steady_clock::now();
    state.PauseTiming();
    auto minimal_start = std::chrono::steady_clock::now();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fprintf(file, "\"Time\"");
    for (uint32_t c = 0; c < kSeries; ++c) std::fprintf(file, ";\"S%u\"", c);
    std::fprintf(file, "\r\n");
    for (uint32_t i = 0; i < kRows; ++i) {
      std::fprintf(file, "%u", i * 5);
      for (uint32_t c = 0; c < kSeries; ++c) std::fprintf(file, ";%d", CellValue(i, c));
      std::fprintf(file, "\r\n");
    }
    std::fclose(file);
    auto minimal_end = std::chrono::steady_clock::now();
    state.ResumeTiming();
    client_s += std::chrono::duration<double>(middle - start).count();
    minimal_s += std::chrono::duration<double>(minimal_end - minimal_start).count();
  }
  std::remove(path.c_str());
  const double n = static_cast<double>(state.iterations());
  state.counters["client_ms"] = 1000 * client_s / n;
  state.counters["minimal_ms"] = 1000 * minimal_s / n;
  state.counters["ratio"] = client_s / minimal_s;
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
