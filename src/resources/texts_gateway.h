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
inline constexpr char kTextLogStarting[] =
    "korvathene-gateway %s (libmosquitto %s): %s devices, broker %s";
inline constexpr char kTextLogRefused[] = "%s: command on %s refused: %s%s";
inline constexpr char kTextLogBrokerUp[] = "connected to the broker %s";
inline constexpr char kTextLogBrokerRefused[] =
    "the broker %s refused or failed the connection: %s";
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
inline constexpr char kTextLogReport[] =
    "a device's data was unexpected (report: line %s, %s, value %s)";
inline constexpr char kTextLogProtocolMessage[] = "a device's data was unexpected: %s";
inline constexpr char kTextLogReload[] = "configuration reloaded: %s devices added, %s removed";
inline constexpr char kTextLogReloadFailed[] =
    "configuration not reloaded, the running one stays: %s";
inline constexpr char kTextLogRestartNeeded[] =
    "changes to [broker] and the topic settings take effect at the next start";
inline constexpr char kTextLogStopping[] = "stopping: every device gets its disconnect";
inline constexpr char kTextLogInboundDropped[] =
    "%s messages from the broker dropped: the gateway is busy";
inline constexpr char kTextStatus[] = "broker %s; %s of %s devices online";

// What is wrong with a refused command (the "detail" beside the error).
inline constexpr char kTextExpectedSwitch[] = "expected ON or OFF";
inline constexpr char kTextExpectedPress[] = "expected PRESS";
inline constexpr char kTextOnlyCleared[] = "this box can only be cleared";
inline constexpr char kTextChooseOther[] = "choose another box of its group";
inline constexpr char kTextExpectedNumber[] = "expected a decimal number";
inline constexpr char kTextAllowedRange[] = "allowed: %s to %s";
inline constexpr char kTextNoZero[] = "a text holds no zero character";
inline constexpr char kTextNotInCodePage[] = "the device's character set (%s) has no %s";
inline constexpr char kTextAtMostCharacters[] = "at most %s characters";
inline constexpr char kTextAtMostBytes[] = "at most %s bytes";
inline constexpr char kTextNotAnEntry[] = "not one of the list's entries";
inline constexpr char kTextNotABox[] = "not one of the group's boxes";
inline constexpr char kTextExpectedIso[] = "expected ISO 8601: YYYY-MM-DDTHH:MM:SS";
inline constexpr char kTextNoTimeZone[] = "no time zone: the device keeps its own local time";
inline constexpr char kTextNoSuchDate[] = "no such date";
inline constexpr char kTextNoSuchTime[] = "no such time";
inline constexpr char kTextTakesDate[] = "this date-time takes a date";
inline constexpr char kTextTakesTime[] = "this date-time takes a time";
inline constexpr char kTextNotOpen[] = "this control is not open to commands";
inline constexpr char kTextShowsOnly[] = "the device shows this control only";

// Start-up problems.
inline constexpr char kTextLogBadCodePage[] =
    "codepage '%s': unknown or not a single-byte code page";
inline constexpr char kTextLogNoStateFolder[] = "%s: %s (panel settings are not kept)";
inline constexpr char kTextLogTooLarge[] = "%s: too large for the broker, not published";
