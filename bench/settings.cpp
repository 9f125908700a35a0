// Cost of one ReadSetting (a panel fill reads several per row) and one
// WriteSetting, on a database in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/store/store.h"
#include "protocol/protocol.h"
#include "services/settings.h"

namespace {

std::string g_folder;
// The settings copy of a session under the product name.
std::shared_ptr<Session> g_session;

void Open() {
  if (!g_folder.empty()) return;
  char pattern[] = "/tmp/kvt_bench_settings_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  g_folder = pattern;
  SetSettingsPath(g_folder + "/settings.db");
  g_session = CreateSession();
  for (uint32_t id = 1; id <= 200; id++) {
    WriteSetting(g_session->settings, id, ControlStyle, 1);
    WriteSetting(g_session->settings, id, FastKey, static_cast<int32_t>(id % 12));
  }
}

void BM_ReadSettingStored(benchmark::State& state) {
  Open();
  uint32_t id = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadSetting(g_session->settings, id, ControlStyle, 0));
    id = id % 200 + 1;
  }
}
BENCHMARK(BM_ReadSettingStored)->Unit(benchmark::kMicrosecond);

void BM_ReadSettingAbsent(benchmark::State& state) {
  Open();
  uint32_t id = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadSetting(g_session->settings, id, TitleWidth, 0));
    id = id % 200 + 1;
  }
}
BENCHMARK(BM_ReadSettingAbsent)->Unit(benchmark::kMicrosecond);

void BM_WriteSetting(benchmark::State& state) {
  Open();
  int32_t value = 0;
  for (auto _ : state) {
    WriteSetting(g_session->settings, static_cast<uint32_t>(value % 200) + 1, ValueStyle, value);
    value++;
  }
}
BENCHMARK(BM_WriteSetting)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseSettingsStore();
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder);
  return 0;
}
