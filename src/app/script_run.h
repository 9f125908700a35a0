// Key scripts run headless from the command line (--script): the script form
// of platform/present/headless.h, with the screen printed as text at every
// screenshot so that a run without any display still shows what it saw.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/ui/ui.h"

// Runs the script against `program`; at the end saves the last screen to
// `final_screenshot` when it is not empty. 0 when the script ran through, 1
// with *failure one line ("FILE:LINE: COMMAND: what was seen") otherwise.
int RunPrintedScript(const std::string& path, const UiConfig& config, std::function<int()> program,
                     const std::string& final_screenshot, FILE* out, std::string* failure);
