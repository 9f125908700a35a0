// Texts of the MQTT gateway: what it writes to its log and, for a refused
// command, to the device's error topic. Each "%s" is filled in order
// (FillUtf8 of the gateway).
#pragma once

// Why a command was refused (the "error" of the error topic's JSON).
inline constexpr char kTextRefusedUnknown[] = "unknown control";
inline constexpr char kTextRefusedReadOnly[] = "read-only";
inline constexpr char kTextRefusedRange[] = "out of range";
inline constexpr char kTextRefusedUnparseable[] = "not understood";
inline constexpr char kTextRefusedOversized[] = "too long";
inline constexpr char kTextRefusedNotUtf8[] = "not UTF-8";
inline constexpr char kTextRefusedOffline[] = "device offline";
inline constexpr char kTextRefusedRetained[] = "retained command (never acted on)";
inline constexpr char kTextRefusedBusy[] = "gateway busy";

// Log lines.
inline constexpr char kTextLogStarting[] = "korvathene-gateway %s (libmosquitto %s): %s devices, broker %s";
inline constexpr char kTextLogRefused[] = "%s: command on %s refused: %s%s";
inline constexpr char kTextLogBrokerUp[] = "connected to the broker %s";
inline constexpr char kTextLogBrokerRefused[] = "the broker %s refused or failed the connection: %s";
inline constexpr char kTextLogBrokerLost[] = "lost the broker %s; connecting again";
inline constexpr char kTextLogConnectFailed[] = "%s: cannot connect to %s: %s; next try in %s s";
inline constexpr char kTextLogOnline[] = "%s: online (%s, %s controls)";
inline constexpr char kTextLogOffline[] = "%s: offline: %s; next try in %s s";
inline constexpr char kTextLogSessionEnded[] = "the device ended the session";
inline constexpr char kTextLogLinkLost[] = "the link was lost";
inline constexpr char kTextLogBadData[] = "the device sent data the gateway cannot read";
inline constexpr char kTextLogNoAnswer[] = "no answer to the keep-alive";
inline constexpr char kTextLogNoPanel[] = "no control panel came within %s s";
inline constexpr char kTextLogSendFailed[] = "a send to the device failed";
inline constexpr char kTextLogFilesSaved[] = "%s: %s file(s) saved in %s";
inline constexpr char kTextLogFileNotSaved[] = "%s: file %s not saved in %s: %s";
inline constexpr char kTextLogReport[] = "a device's data was unexpected (report: line %s, %s, value %s)";
inline constexpr char kTextLogProtocolMessage[] = "a device's data was unexpected: %s";
inline constexpr char kTextLogReload[] = "configuration reloaded: %s devices added, %s removed";
inline constexpr char kTextLogReloadFailed[] = "configuration not reloaded, the running one stays: %s";
inline constexpr char kTextLogRestartNeeded[] = "changes to [broker] and the topic settings take effect at the next start";
inline constexpr char kTextLogStopping[] = "stopping: every device gets its disconnect";
inline constexpr char kTextLogInboundDropped[] = "%s messages from the broker dropped: the gateway is busy";
inline constexpr char kTextStatus[] = "broker %s; %s of %s devices online";
