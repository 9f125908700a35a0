// korvathene: parses the command line, applies it, picks the presenter and
// runs the shell.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/command_line.h"
#include "device.h"
#include "platform/present/headless.h"
#include "platform/present/present.h"
#include "platform/present/web.h"
#include "platform/sys/build_info.h"
#include "platform/sys/folders.h"
#include "platform/ui/ui.h"
#include "resources/bitmaps.h"
#include "resources/resources.h"
#include "resources/texts_shell.h"
#include "shell/shell.h"

namespace {

// The built-in demo device: the simulated device on the far end of a socket
// pair, running the demo panel on its own thread.
void* StartDemo(int device_fd) {
  std::string error;
  kvtdev::Device* device =
      kvtdev::StartDeviceFromFile(device_fd, kvtdev::DemoPanelPath(), {}, &error);
  if (!device) std::fprintf(stderr, "korvathene: demo device: %s\n", error.c_str());
  return device;
}

void StopDemo(void* device) {
  kvtdev::StopDevice(static_cast<kvtdev::Device*>(device));
}

int UsageError(const std::string& error) {
  std::fprintf(stderr, "korvathene: %s%s\n", error.c_str(), kTextTryHelp);
  return kExitUsage;
}

// Runs the shell on this thread with the window or terminal presenter (none
// for a headless run without a script); a window falls back to the terminal.
int RunPresented(const UiConfig& config, const ShellConfig& shell, PresenterKind kind, int scale) {
  UiInit(config);
  static const Image icon = ProgramIcon(32);
  PresenterOptions options;
  if (scale > 0) options.scale = scale;
  options.icon = &icon;
  options.icon_text = RowIconText;
  bool installed = true;
  if (kind == PresenterKind::kWindow) installed = InstallSdlPresenter(options);
  if (kind == PresenterKind::kTerminal || !installed) {
    kind = PresenterKind::kTerminal;
    installed = InstallTerminalPresenter(options);
  }
  if (!installed) {
    UiShutdown();
    std::fprintf(stderr, "korvathene: cannot open a window or the terminal\n");
    return 1;
  }
  ShellConfig presented = shell;
  if (kind == PresenterKind::kWindow) presented.bring_forward = RaiseSdlPresenter;
  if (kind == PresenterKind::kTerminal) presented.bring_forward = RaiseTerminalPresenter;
  // Said once the terminal is itself again, so that it stays to be read.
  std::string problem;
  presented.problem = &problem;
  int code = RunShell(presented);
  if (kind == PresenterKind::kWindow) RemoveSdlPresenter();
  if (kind == PresenterKind::kTerminal) RemoveTerminalPresenter();
  UiShutdown();
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  return code;
}

// Runs the program with the presenter chosen: a key script headless, or the
// shell on this thread.
int Run(PresenterKind kind, const CommandLine& line, const UiConfig& config,
        const ShellConfig& shell) {
  switch (kind) {
    case PresenterKind::kNone:
      // With nothing to show on, a copy can still hand its devices to the
      // one that runs on the user's screen.
      if (shell.single_instance && HandOverToRunningCopy(shell)) return 0;
      std::fprintf(stderr,
                   "korvathene: no display and no terminal; use --headless --script FILE\n");
      return 1;
    case PresenterKind::kHeadless:
      if (!line.script.empty()) {
        // The screen is printed at every screenshot so that a run without
        // any display still shows what it saw.
        ScriptRunOptions options;
        options.print_to = stdout;
        options.icon_text = RowIconText;
        options.final_screenshot = line.screenshot;
        options.shots_after_end = true;
        std::string failure;
        int result = RunHeadlessScript(
            line.script, config, [shell] { return RunShell(shell); }, failure, options);
        if (result != 0) std::fprintf(stderr, "korvathene: %s\n", failure.c_str());
        return result;
      }
      return RunPresented(config, shell, kind, line.scale);
    default:
      return RunPresented(config, shell, kind, line.scale);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (ParseCommandLine(argc, argv, &line, &error) != 0) return UsageError(error);
  if (line.help) {
    std::fputs(kTextUsage, stdout);
    return 0;
  }
  if (line.version) {
    std::printf(kTextVersionLine, ProgramVersion(), BuildDateTime());
    return 0;
  }
  const DemoDevice demo = {StartDemo, StopDemo};
  if (ApplyCommandLine(line, line.demo ? &demo : nullptr, DeviceFilePath(), &error) != 0) {
    return UsageError(error);
  }

  InstallResources();
  UiConfig config;
  config.width = line.screen_width;
  config.height = line.screen_height;
  config.dpi = line.dpi > 0 ? line.dpi : ScreenDpi(config.width, config.height);
  ShellConfig shell;
  for (const std::string& spec : line.device_specs) shell.handed_devices += spec + "\n";
  PresenterKind kind = ChoosePresenter(line.headless, SdlDisplayAvailable(), TerminalAvailable());
  if (kind == PresenterKind::kHeadless) {
    // A headless run is a script or a test, not the user's program: it must
    // not hand over to (or be blocked by) a copy on the user's screen.
    shell.single_instance = false;
  }
  const bool service = kind == PresenterKind::kHeadless && line.script.empty();
  if (kind != PresenterKind::kNone && !StartWebIfAsked(line, service)) return 1;
  const int code = Run(kind, line, config, shell);
  StopWebPresenter();
  return code;
}
