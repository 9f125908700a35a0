// The program as a system service: readiness, status and the watchdog through
// the service manager's notify socket, log lines that the journal files by
// priority, and signals taken on a thread of their own.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

// syslog priorities.
enum class LogLevel : int { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// The name in front of each line on a terminal ("korvathene-gateway: ...").
void SetLogName(const std::string& name);
// Debug lines are written only when asked for.
void SetLogDebug(bool on);
bool LogDebugOn();
// Writes one line to standard error: with the journal's "<N>" priority prefix
// when standard error is the journal, with the name otherwise. Line breaks
// and other control characters in `text` are shown as '?', so that one call
// is one line. Safe from any thread.
void Log(LogLevel level, const std::string& text);

// Tells the service manager a state ("READY=1", "STATUS=...", "STOPPING=1",
// "WATCHDOG=1"); nothing when the program does not run under one.
void ServiceNotify(const std::string& state);
// Half the watchdog interval the service manager asks for, in milliseconds;
// 0 when it asks for none.
int WatchdogPingMs();

// Blocks `signals` in the calling thread and in every thread it starts from
// now on (call it before any other thread starts), and starts a thread that
// calls `handler` with each such signal as it arrives. False when the thread
// cannot start.
bool StartSignalThread(std::initializer_list<int> signals, std::function<void(int)> handler);
