// The SDL presenter under a flood of value updates into a 100-row panel, next
// to the same flood run headless (no presenter) in the same run: goal at
// least 0.9x. Without a display of its own the benchmark starts Xvfb on a
// free display for the run; without either it is skipped.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "panel/panel.h"
#include "platform/present/present.h"
#include "platform/store/store.h"
#include "protocol_frames.h"
#include "resources/dialogs_panel.h"

extern char** environ;

namespace {

using bench_frames::U32;

// An X server of the benchmark's own, ended when the program ends.
struct OwnDisplay {
  pid_t pid = -1;
  OwnDisplay() {
    const char* display = std::getenv("DISPLAY");
    if ((display && *display) || access("/usr/bin/Xvfb", X_OK) != 0) return;
    for (int n = 90 + getpid() % 100; n < 300; ++n) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
      std::string name = ":" + std::to_string(n);
      const char* argv[] = {"Xvfb",       name.c_str(), "-screen", "0",
                            "640x480x24", "-nolisten",  "tcp",     nullptr};
      if (posix_spawn(&pid, "/usr/bin/Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) !=
          0) {
        pid = -1;
        return;
      }
      for (int i = 0; i < 300 && access(socket.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (waitpid(pid, nullptr, WNOHANG) != 0) {  // it did not start
        pid = -1;
        return;
      }
      setenv("DISPLAY", name.c_str(), 1);
      return;
    }
  }
  ~OwnDisplay() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

struct Flood {
  std::shared_ptr<Session> session = CreateSession();
  std::shared_ptr<ByteStream> client, device;
  std::thread drain;
  Panel rows;
  Hwnd panel = kNoWindow;
  int64_t events = 0;
  int32_t value = 0;

  Flood() {
    SetSettingsPath(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                    "/kvt_bench_present.db");
    MakeStreamPair(&client, &device);
    bench_frames::CreateUpdatingPanel(session, &rows, &events);
    panel = rows.window;
    MakeFullScreen(panel);
    SetItemRect(panel, kItemPanelList, GetClientRect(panel));
    drain = std::thread([this] {
      char sink[4096];
      while (StreamRead(*device, sink, sizeof sink) > 0) {
      }
    });
    (void)StartSession(*session, client, panel, kMsgApp);
    Write(bench_frames::Frame(MsgControlList, 0, bench_frames::MixedControlList(100, 0, 0, 0)));
    RunLoopUntil([&] { return events >= 1; }, 10000);
    FillControlList(rows);
  }
  ~Flood() {
    (void)SendDisconnect(*session, false);
    CloseStream(*client);
    CloseStream(*device);
    drain.join();
    SessionShutdown(*session);
  }
  void Write(const std::string& bytes) { (void)StreamWrite(*device, bytes.data(), bytes.size()); }

  // Seconds for `count` update frames, each for the next "Number" row.
  double Stream(int count) {
    std::string frames;
    for (int i = 0; i < count; ++i) {
      uint32_t id = 2 + 6 * (static_cast<uint32_t>(i) % 17);
      frames += bench_frames::Frame(
          MsgValueUpdate, 0, U32(1) + U32(id) + U32(4) + U32(static_cast<uint32_t>(value++)));
    }
    int64_t target = events + count;
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] { Write(frames); });
    RunLoopUntil([&] { return events >= target; }, 60000);
    writer.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_SdlPresenterFlood(benchmark::State& state) {
  static OwnDisplay display;
  if (!SdlDisplayAvailable()) {
    state.SkipWithError("no display (and no Xvfb) for the SDL window");
    return;
  }
  // Long rounds (each spans many display refreshes) in pairs, one with the
  // window open and one without, their order swapped from pair to pair, so
  // both see the same machine.
  constexpr int kBatch = 100000;
  UiInit();
  double sdl_s = 0, headless_s = 0;
  std::vector<double> pair_ratios;
  {
    Flood flood;
    PresenterOptions options;
    options.scale = 2;
    bool sdl_first = true;
    for (auto _ : state) {
      double pair_s[2] = {0, 0};  // headless, sdl
      for (bool sdl : {sdl_first, !sdl_first}) {
        if (sdl && !InstallSdlPresenter(options)) {
          state.SkipWithError("the SDL window could not be opened");
          break;
        }
        flood.Stream(kBatch / 2);  // shows the window and lets the display settle
        pair_s[sdl] = flood.Stream(kBatch);
        (sdl ? sdl_s : headless_s) += pair_s[sdl];
        if (sdl) RemoveSdlPresenter();
      }
      sdl_first = !sdl_first;
      pair_ratios.push_back(pair_s[0] / pair_s[1]);
    }
  }
  UiShutdown();
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["sdl_frames_per_s"] = n / sdl_s;
  state.counters["headless_frames_per_s"] = n / headless_s;
  // Rounds of the same work vary by up to 2x on a shared machine, the two of
  // a pair less: the ratio is the median of the pairs'.
  if (pair_ratios.empty()) return;
  std::sort(pair_ratios.begin(), pair_ratios.end());
  state.counters["ratio"] = pair_ratios[pair_ratios.size() / 2];
}
BENCHMARK(BM_SdlPresenterFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
