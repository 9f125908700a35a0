// User texts of the toolkit and of the frame every dialog shares.
#pragma once

// The product name: the caption of the program's own messages.
inline constexpr char16_t kTextProductName[] = u"Korvathene";
// Shown when a dialog's soft-key bar cannot be created.
inline constexpr char16_t kTextMenubarFailed[] = u"Menubar failed";
// Message box buttons.
inline constexpr char16_t kTextOk[] = u"OK";
inline constexpr char16_t kTextCancel[] = u"Cancel";
