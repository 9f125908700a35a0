#include "session/report.h"

#include <atomic>
#include <cstdio>

#include "platform/ui/ui.h"
#include "resources/texts_protocol.h"

namespace {
std::atomic<InternalReportHook> g_report_hook{nullptr};
std::atomic<ProtocolMessageHook> g_message_hook{nullptr};
}  // namespace

void SetInternalReportHook(InternalReportHook hook) {
  g_report_hook = hook;
}
void SetProtocolMessageHook(ProtocolMessageHook hook) {
  g_message_hook = hook;
}

void ShowInternalReport(long line, const char* unit, long value) {
  if (InternalReportHook hook = g_report_hook.load()) {
    hook(line, unit, value);
    return;
  }
  char text[160];
  std::snprintf(text, sizeof text, kTextInternalReport, line, unit, value);
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  MessageBox(kNoWindow, wide, u"", MB_OK);
}

void ReportProtocol(long line, long value) {
  ShowInternalReport(line, kUnitProtocol, value);
}

int ShowProtocolMessage(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  if (ProtocolMessageHook hook = g_message_hook.load()) return hook(text, caption, flags);
  return MessageBox(kNoWindow, text, caption, flags);
}
