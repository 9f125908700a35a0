// User-visible texts of the links: what a failed inquiry or connect means, in
// plain words, shown on a line of its own under the message that reports it.
// Short enough that the message and its cause fit the screen's message box.
#pragma once

// Bluetooth.
inline constexpr char16_t kTextBtNoService[] =
    u"bluetoothd is not running. Start it with: systemctl start bluetooth";
inline constexpr char16_t kTextBtNoAdapter[] = u"No Bluetooth adapter was found.";
inline constexpr char16_t kTextBtAdapterOff[] = u"Run: bluetoothctl power on";
inline constexpr char16_t kTextBtBlocked[] = u"Blocked. Run: rfkill unblock bluetooth";
inline constexpr char16_t kTextBtNotPaired[] =
    u"Not paired or wrong PIN: pair it with bluetoothctl.";
inline constexpr char16_t kTextBtOutOfRange[] =
    u"The device does not answer: is it on and in range?";
inline constexpr char16_t kTextBtNoSerialPort[] = u"The device has no serial port service.";
inline constexpr char16_t kTextBtNotAllowed[] = u"This user may not use Bluetooth.";
inline constexpr char16_t kTextBtBusy[] = u"Bluetooth is busy: try again in a moment.";
inline constexpr char16_t kTextBtFailed[] = u"bluetoothd could not connect.";
inline constexpr char16_t kTextBtNoAnswer[] =
    u"bluetoothd does not answer. Run: systemctl restart bluetooth";

// What was tried, before the cause: "127.0.0.1:5577: The device refused...".
inline constexpr char16_t kTextLinkTried[] = u"%s: %s";

// TCP and serial links (errno values).
inline constexpr char16_t kTextLinkRefused[] = u"The device refused the connection.";
inline constexpr char16_t kTextLinkTimedOut[] = u"The device did not answer in time.";
inline constexpr char16_t kTextLinkUnreachable[] = u"The device cannot be reached.";
inline constexpr char16_t kTextLinkOutOfRange[] = u"The device is out of range or switched off.";
inline constexpr char16_t kTextLinkNoPort[] = u"There is no serial port of that name.";
inline constexpr char16_t kTextLinkNotAPort[] = u"That file is not a serial port.";
inline constexpr char16_t kTextLinkPermission[] = u"Permission to use the port was denied.";
inline constexpr char16_t kTextLinkBusy[] = u"The port is in use by another program.";
inline constexpr char16_t kTextLinkBadSpeed[] = u"The port does not take that speed.";
inline constexpr char16_t kTextLinkClosed[] = u"The device closed the connection.";
