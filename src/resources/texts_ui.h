// User texts of the toolkit and of the frame every dialog shares.
#pragma once

// The product name: the caption of the program's own messages.
inline constexpr char16_t kTextProductName[] = u"Korvathene";
// Shown when a dialog's soft-key bar cannot be created.
inline constexpr char16_t kTextMenubarFailed[] = u"Menubar failed";
// Message box buttons.
inline constexpr char16_t kTextOk[] = u"OK";
inline constexpr char16_t kTextCancel[] = u"Cancel";

// The key-hint bar: what Enter and Escape do in a dialog, and the other keys
// that act there.
inline constexpr char16_t kHintDone[] = u"done";
inline constexpr char16_t kHintCancel[] = u"cancel";
inline constexpr char16_t kHintClose[] = u"close";
inline constexpr char16_t kHintOpen[] = u"open";
inline constexpr char16_t kHintConnect[] = u"connect";
inline constexpr char16_t kHintQuit[] = u"quit";
inline constexpr char16_t kHintBack[] = u"back";
inline constexpr char16_t kHintToggle[] = u"toggle";
inline constexpr char16_t kHintChoose[] = u"choose";
inline constexpr char16_t kHintLeftRight[] = u"\u2190\u2192";
inline constexpr char16_t kHintUpDown[] = u"\u2191\u2193";
inline constexpr char16_t kHintArrows[] = u"\u2191\u2193\u2190\u2192";
inline constexpr char16_t kHintArrowsKeypad[] = u"\u2191\u2193\u2190\u2192  0-9";
inline constexpr char16_t kHintUpDownKeypad[] = u"\u2191\u2193  0-9";
