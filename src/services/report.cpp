#include "services/report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sys/utf8.h"
#include "platform/ui/ui.h"
#include "resources/texts_files.h"
#include "resources/texts_protocol.h"

namespace {
std::atomic<InternalReportHook> g_report_hook{nullptr};
std::atomic<ProtocolMessageHook> g_message_hook{nullptr};
std::atomic<bool (*)()> g_deferral{nullptr};
std::atomic<int> g_boxes_off_ui{0};

// A box shown for another thread (the receiver), which waits while it is open.
int ShowBox(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  const bool off_ui = !IsUiThread();
  if (off_ui) ++g_boxes_off_ui;
  int answer = MessageBox(kNoWindow, text, caption, flags);
  if (off_ui) --g_boxes_off_ui;
  return answer;
}

// What waits on this thread for its lock to be released, in order.
struct Deferred {
  bool message = false;  // a protocol message, else an internal report
  long line = 0;
  const char* unit = nullptr;
  long value = 0;
  std::u16string text;
  std::u16string caption;
  uint32_t flags = 0;
};
thread_local std::vector<Deferred> t_deferred;

bool Defers() {
  bool (*held)() = g_deferral.load();
  return held && held();
}
}  // namespace

void SetReportDeferral(bool (*held)()) {
  g_deferral = held;
}

void ShowDeferredReports() {
  if (Defers()) return;
  while (!t_deferred.empty()) {
    Deferred item = std::move(t_deferred.front());
    t_deferred.erase(t_deferred.begin());
    if (item.message) {
      ShowProtocolMessage(item.text, item.caption, item.flags);
    } else {
      ShowInternalReport(item.line, item.unit, item.value);
    }
  }
}

int ReportBoxesHoldingThreads() {
  return g_boxes_off_ui.load();
}

void SetInternalReportHook(InternalReportHook hook) {
  g_report_hook = hook;
}
void SetProtocolMessageHook(ProtocolMessageHook hook) {
  g_message_hook = hook;
}

void ShowInternalReport(long line, const char* unit, long value) {
  if (Defers()) {
    t_deferred.push_back({false, line, unit, value, {}, {}, 0});
    return;
  }
  if (InternalReportHook hook = g_report_hook.load()) {
    hook(line, unit, value);
    return;
  }
  char text[160];
  std::snprintf(text, sizeof text, kTextInternalReport, line, unit, value);
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  ShowBox(wide, u"", MB_OK);
}

void ReportProtocol(long line, long value) {
  ShowInternalReport(line, kUnitProtocol, value);
}

int ShowProtocolMessage(const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  if (Defers()) {
    t_deferred.push_back({true, 0, nullptr, 0, text, caption, flags});
    return 0;
  }
  if (ProtocolMessageHook hook = g_message_hook.load()) return hook(text, caption, flags);
  return ShowBox(text, caption, flags);
}

std::u16string DescribeFileError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kTextFileNoFolder;
    case EACCES:
    case EPERM:
      return kTextFilePermission;
    case EROFS:
      return kTextFileReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kTextFileDiskFull;
    case ENAMETOOLONG:
      return kTextFileNameTooLong;
    case EISDIR:
      return kTextFileIsFolder;
    case ELOOP:
    case EINVAL:
      return kTextFileBadName;
    default:
      return Utf8ToUtf16(std::strerror(error));
  }
}
