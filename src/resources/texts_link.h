// User-visible texts of the links: what a failed inquiry or connect means, in
// plain words, shown on a line of its own under the message that reports it.
#pragma once

// Bluetooth.
inline constexpr char16_t kTextBtNoService[] =
    u"The Bluetooth service is not running. Start it with: systemctl start bluetooth";
inline constexpr char16_t kTextBtNoAdapter[] =
    u"No Bluetooth adapter was found. Plug one in or check its driver.";
inline constexpr char16_t kTextBtAdapterOff[] =
    u"Bluetooth is switched off. Turn it on in the system's Bluetooth settings or with: "
    u"bluetoothctl power on";
inline constexpr char16_t kTextBtBlocked[] =
    u"Bluetooth is blocked (airplane mode or a radio switch). Unblock it with: rfkill unblock "
    u"bluetooth";
inline constexpr char16_t kTextBtNotPaired[] =
    u"The device is not paired, or pairing failed. Pair it with bluetoothctl; serial modules "
    u"often use the PIN 1234 or 0000.";
inline constexpr char16_t kTextBtOutOfRange[] =
    u"The device does not answer. Check that it is switched on and in range.";
inline constexpr char16_t kTextBtNoSerialPort[] = u"The device offers no serial port service.";
inline constexpr char16_t kTextBtNotAllowed[] =
    u"This user may not use Bluetooth. Ask for access to the Bluetooth service (on many "
    u"systems: the group bluetooth).";
inline constexpr char16_t kTextBtBusy[] =
    u"Bluetooth is busy with another connection. Try again in a moment.";
inline constexpr char16_t kTextBtFailed[] = u"The Bluetooth service could not connect.";
