// User-visible texts of the control panel: the panel dialog's messages, the
// row labels of the fast keys and the texts of the layout and pings dialogs.
#pragma once

// Messages of the panel dialog.
constexpr char16_t kTextUnableToConnect[] = u"Unable to connect to %s";
// The status line while a connect is under way (%s: the device's name).
constexpr char16_t kTextConnecting[] = u"Connecting to %s\u2026 (Back cancels)";
constexpr char16_t kTextNoControls[] = u"The control panel has no controls!";
constexpr char16_t kTextUnknownData[] =
    u"This program does not know what to do with the data supplied by the remote device.";
// A session that ends without the user asking (%s: the device's name).
constexpr char16_t kTextConnectionLost[] = u"The connection to %s was lost.";
constexpr char16_t kTextDeviceEndedSession[] = u"%s ended the session.";
// Received files: the progress line (name, percent; with the file's place
// among several), the note where they went, a file that could not be saved
// (name, folder, reason), and one the end of a session cut off (name, bytes
// that arrived, its size).
constexpr char16_t kTextFileProgress[] = u"Receiving %s: %s%";
constexpr char16_t kTextFileProgressOf[] = u"Receiving %s: %s% (%s of %s)";
constexpr char16_t kTextFileCut[] = u"The file %s was cut off after %s of %s bytes and not saved.";
constexpr char16_t kTextFileSaved[] = u"Saved %s in %s";
constexpr char16_t kTextFilesSaved[] = u"Saved %s files in %s";
constexpr char16_t kTextFileNotSaved[] = u"The file %s could not be saved in %s:\n%s";
// A browser program that cannot be started (program, reason).
constexpr char16_t kTextBrowserFailed[] = u"The browser %s could not be started:\n%s";

// Row labels of the fast-key slots 0 to 11.
constexpr const char16_t* kTextFastKeyLabels[] = {u"1", u"2", u"3", u"4", u"5", u"6",
                                                  u"7", u"8", u"9", u"*", u"0", u"#"};

// Layout dialog: the fast-key list (index = stored FastKey) and the value
// list (index = stored ValueStyle).
constexpr const char16_t* kTextFastKeyEntries[] = {
    u"None",    u"'1' key", u"'2' key", u"'3' key", u"'4' key", u"'5' key", u"'6' key",
    u"'7' key", u"'8' key", u"'9' key", u"'*' key", u"'0' key", u"'#' key"};
constexpr const char16_t* kTextValueEntries[] = {u"Show Value", u"Don't Show Value", u"' ' Prefix",
                                                 u"':' Prefix", u"': ' Prefix"};

// Dialog templates.
constexpr char16_t kTextPanelCaption[] = u"DevTitleHere";
constexpr char16_t kTextPanelInit[] = u"Init Text";
constexpr char16_t kTextLayoutCaption[] = u"Control Layout...";
constexpr char16_t kTextLayoutStyle[] = u"Control Style";
constexpr char16_t kTextLayoutFastKey[] = u"Fast Key";
constexpr char16_t kTextLayoutValue[] = u"Value";
constexpr char16_t kTextLayoutTitle[] = u"Title";
constexpr char16_t kTextLayoutCharacters[] = u"characters";
constexpr char16_t kTextPingsCaption[] = u"Pings...";
constexpr char16_t kTextPingsConfirm[] = u"Confirm presence of";
constexpr char16_t kTextPingsEvery[] = u"remote device every";
constexpr char16_t kTextPingsSeconds[] = u"seconds";
