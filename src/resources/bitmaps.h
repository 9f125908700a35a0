// The pictures among the program's resources: bitmap 108 (the row icons: 31
// pictures of 16 × 16 pixels side by side, pure green 0x00FF00 as mask) and
// the program icon 105.
#pragma once

#include "platform/gfx/canvas.h"

constexpr int kBitmapRowIcons = 108;
constexpr int kIconProgram = 105;

constexpr int kRowIconSize = 16;
constexpr int kRowIconCount = 31;

// Pictures of bitmap 108 by meaning.
constexpr int kRowIconDevice = 0;
constexpr int kRowIconText = 1;
constexpr int kRowIconButton = 2;
constexpr int kRowIconCheckOn = 3;
constexpr int kRowIconCheckOff = 4;
constexpr int kRowIconRadioOn = 5;
constexpr int kRowIconRadioOff = 6;
constexpr int kRowIconPasswordLocked = 7;
constexpr int kRowIconPasswordOpen = 8;
constexpr int kRowIconDateTime = 9;
constexpr int kRowIconSectionClosed = 10;
constexpr int kRowIconSectionOpen = 11;
constexpr int kRowIconList = 12;
constexpr int kRowIconNumber = 13;
constexpr int kRowIconMatrix = 14;
constexpr int kRowIconBlob = 15;
constexpr int kRowIconFiles = 16;
constexpr int kRowIconTextEdit = 17;
constexpr int kRowIconNumberSpin = 18;
constexpr int kRowIconNumberEdit = 19;
constexpr int kRowIconListNoSpin = 20;
constexpr int kRowIconUnknown = 21;
// Spare pictures, for message boxes and other screens.
constexpr int kRowIconMessage = 22;
constexpr int kRowIconExclamation = 23;
constexpr int kRowIconStop = 24;
constexpr int kRowIconInformation = 25;
constexpr int kRowIconQuestion = 26;
constexpr int kRowIconWeb = 27;
constexpr int kRowIconTable = 28;
constexpr int kRowIconSignal = 29;
constexpr int kRowIconSave = 30;
// After bitmap 108 the strip holds the device list's pictures of the links
// other than Bluetooth (picture 0).
constexpr int kRowIconNetwork = 31;
constexpr int kRowIconSerial = 32;
constexpr int kRowIconDemo = 33;
constexpr int kRowIconStripCount = 34;

// A short text standing for picture `index` where pictures cannot be shown
// (the terminal); "?" for an index out of range.
const char* RowIconText(int index);
// Bitmap 108 (pictures 0 to 30) and the link pictures: 544 × 16 pixels,
// picture i at x = 16 × i.
const Image& RowIconBitmap();
// The program icon (icon group 105) at 16 or 32 pixels square (other sizes
// give the 32-pixel picture scaled by whole factors, or the 16-pixel one when
// smaller than 32).
Image ProgramIcon(int size);
