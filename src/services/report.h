// The internal report: a modal message box "At <line> file <unit>,
// val=<value>" with an empty caption, shown for unexpected results. Safe from
// any thread (another thread waits for the answer).
#pragma once

#include <cstdint>
#include <string>

// Source unit names used in reports.
constexpr const char* kUnitShell = "korvathene22";
constexpr const char* kUnitPanel = "controllist";
constexpr const char* kUnitProtocol = "kvtbthppcvcomclt";

void ShowInternalReport(long line, const char* unit, long value);
// The internal report of the protocol and the control model.
void ReportProtocol(long line, long value);

// Tests and benchmarks can watch reports instead of showing boxes: while a
// hook is set, reports go to it alone.
using InternalReportHook = void (*)(long line, const char* unit, long value);
void SetInternalReportHook(InternalReportHook hook);

// A message box of the protocol layer ("Message = 3", "Data transmission
// error.", ...), shown through the toolkit, or handed to the hook when one is
// set (the hook's answer is returned).
int ShowProtocolMessage(const std::u16string& text, const std::u16string& caption, uint32_t flags);
using ProtocolMessageHook = int (*)(const std::u16string& text, const std::u16string& caption,
                                    uint32_t flags);
void SetProtocolMessageHook(ProtocolMessageHook hook);
// Report and protocol boxes now open for a thread other than the UI thread
// (the receiver, which reads nothing while it waits for the answer).
int ReportBoxesHoldingThreads();

// Reports and protocol messages asked for while the calling thread holds a
// lock that forbids modal boxes wait until it is released, so that no other
// thread is left waiting for that lock while the box waits for the user. The
// lock's owner installs `held` (does the calling thread hold it?) and calls
// ShowDeferredReports once the thread's outermost hold has ended. A deferred
// ShowProtocolMessage returns 0.
void SetReportDeferral(bool (*held)());
void ShowDeferredReports();

// Why a file could not be written, in the user's words, from an errno value
// (EINVAL or ELOOP: a name that cannot be a file there).
std::u16string DescribeFileError(int error);
