// User-visible texts of the links: what a failed inquiry or connect means, in
// plain words, shown on a line of its own under the message that reports it.
// Short enough that the message and its cause fit the screen's message box.
#pragma once

// Bluetooth.
inline constexpr char16_t kTextBtNoService[] = u"bluetoothd is not running.";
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
