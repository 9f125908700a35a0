// Bitmap 108 and the program icon 105, drawn as pixel data and with the Canvas.
#include "resources/bitmaps.h"

#include <cstring>

namespace {

struct PaletteEntry {
  char key;
  Color color;
};

// One character per pixel; '.' (or any other character) is the mask colour.
constexpr PaletteEntry kPalette[] = {
    {'K', MakeColor(0, 0, 0)},       {'W', MakeColor(255, 255, 255)},
    {'g', MakeColor(192, 192, 192)}, {'G', MakeColor(128, 128, 128)},
    {'D', MakeColor(64, 64, 64)},    {'R', MakeColor(224, 32, 32)},
    {'r', MakeColor(144, 0, 0)},     {'B', MakeColor(32, 112, 224)},
    {'b', MakeColor(16, 60, 144)},   {'L', MakeColor(184, 212, 244)},
    {'Y', MakeColor(244, 204, 48)},  {'O', MakeColor(176, 120, 16)},
    {'M', MakeColor(255, 240, 160)}, {'N', MakeColor(48, 160, 48)},
    {'n', MakeColor(16, 96, 16)},
};

Color PaletteColor(char c) {
  for (const PaletteEntry& entry : kPalette) {
    if (entry.key == c) return entry.color;
  }
  return kMaskGreen;
}

// The pictures of bitmap 108, then the device list's link pictures, 16 rows
// of 16 pixels each, in order.
const char* const kRowIconArt[kRowIconStripCount * kRowIconSize] = {
    // 0: device
    "...bbbbbbbbbb...",
    "..bBBBBBBBBBBb..",
    ".bBBBBBWWBBBBBb.",
    ".bBBBBBWWWBBBBb.",
    ".bBBBBBWWWWBBBb.",
    ".bBWWBBWWBWWBBb.",
    ".bBBWWBWWWWBBBb.",
    ".bBBBWWWWWBBBBb.",
    ".bBBBBWWWBBBBBb.",
    ".bBBBWWWWWBBBBb.",
    ".bBBWWBWWWWBBBb.",
    ".bBWWBBWWBWWBBb.",
    ".bBBBBBWWWWBBBb.",
    ".bBBBBBWWWBBBBb.",
    "..bBBBBWWBBBBb..",
    "...bbbbbbbbbb...",
    // 1: text
    "................",
    "..KKKKKKKK......",
    "..KWWWWWWKK.....",
    "..KWWWWWWKgK....",
    "..KWDDDDWKKKK...",
    "..KWWWWWWWWWK...",
    "..KWDDDDDDDWK...",
    "..KWWWWWWWWWK...",
    "..KWDDDDDDDWK...",
    "..KWWWWWWWWWK...",
    "..KWDDDDDDDWK...",
    "..KWWWWWWWWWK...",
    "..KWDDDDWWWWK...",
    "..KWWWWWWWWWK...",
    "..KKKKKKKKKKK...",
    "................",
    // 2: button
    "................",
    "................",
    "KKKKKKKKKKKKKKKK",
    "KWWWWWWWWWWWWWGK",
    "KWgggggggggggGGK",
    "KWgggggggggggGGK",
    "KWggggggKggggGGK",
    "KWggggggKKgggGGK",
    "KWggggggKWKggGGK",
    "KWggggggKWWKgGGK",
    "KWGGGGGGKWWWKGGK",
    "KGGGGGGGKWWWWKGK",
    "KKKKKKKKKWWKKKKK",
    "........KKWK....",
    "........K.KWK...",
    "...........K....",
    // 3: check on
    "................",
    ".GGGGGGGGGGGGGG.",
    ".GDDDDDDDDDDDDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWnDG.",
    ".GDWWWWWWWWnnDG.",
    ".GDWnWWWWWWnnDG.",
    ".GDWnnWWWWnnWDG.",
    ".GDWnnWWWnnWWDG.",
    ".GDWWnnWnnWWWDG.",
    ".GDWWWnnnWWWWDG.",
    ".GDWWWWnWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDDDDDDDDDDDDG.",
    ".GGGGGGGGGGGGGG.",
    "................",
    // 4: check off
    "................",
    ".GGGGGGGGGGGGGG.",
    ".GDDDDDDDDDDDDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDWWWWWWWWWWDG.",
    ".GDDDDDDDDDDDDG.",
    ".GGGGGGGGGGGGGG.",
    "................",
    // 5: radio on
    "................",
    ".....DDDDDD.....",
    "....DDWWWWDD....",
    "...DWWWWWWWWD...",
    "..DWWWWWWWWWWD..",
    ".DDWWWKKKKWWWDD.",
    ".DWWWKKKKKKWWWD.",
    ".DWWWKKKKKKWWWD.",
    ".DWWWKKKKKKWWWD.",
    ".DWWWKKKKKKWWWD.",
    ".DDWWWKKKKWWWDD.",
    "..DWWWWWWWWWWD..",
    "...DWWWWWWWWD...",
    "....DDWWWWDD....",
    ".....DDDDDD.....",
    "................",
    // 6: radio off
    "................",
    ".....DDDDDD.....",
    "....DDWWWWDD....",
    "...DWWWWWWWWD...",
    "..DWWWWWWWWWWD..",
    ".DDWWWWWWWWWWDD.",
    ".DWWWWWWWWWWWWD.",
    ".DWWWWWWWWWWWWD.",
    ".DWWWWWWWWWWWWD.",
    ".DWWWWWWWWWWWWD.",
    ".DDWWWWWWWWWWDD.",
    "..DWWWWWWWWWWD..",
    "...DWWWWWWWWD...",
    "....DDWWWWDD....",
    ".....DDDDDD.....",
    "................",
    // 7: password locked
    ".....DDDDDD.....",
    "....DDgggDDD....",
    "....DD....DD....",
    "....DD....DD....",
    "....DD....DD....",
    "....DD....DD....",
    "....DD....DD....",
    "..OOOOOOOOOOOO..",
    "..OMMMMMMMMMMO..",
    "..OYYYKKKKYYYO..",
    "..OYYYKKKKYYYO..",
    "..OYYYYKKYYYYO..",
    "..OYYYYKKYYYYO..",
    "..OYYYYYYYYYYO..",
    "..OOOOOOOOOOOO..",
    "................",
    // 8: password open
    ".........DDDDDD.",
    "........DDgggDDD",
    "........DD....DD",
    "........DD....DD",
    "..............DD",
    "..............DD",
    "..............DD",
    "..OOOOOOOOOOOO..",
    "..OMMMMMMMMMMO..",
    "..OYYYKKKKYYYO..",
    "..OYYYKKKKYYYO..",
    "..OYYYYKKYYYYO..",
    "..OYYYYKKYYYYO..",
    "..OYYYYYYYYYYO..",
    "..OOOOOOOOOOOO..",
    "................",
    // 9: date time
    "................",
    "....bbbbbbbb....",
    "...bbWWWDWWbb...",
    "..bbWWWKKWWWbb..",
    ".bbWWWWKKWWWWbb.",
    ".bWWWWWKKWWWWWb.",
    ".bWWWWWKKWWWWWb.",
    ".bWWWWWKKWWWWWb.",
    ".bDWWWWKKRKKWDb.",
    ".bWWWWWWWWRWWWb.",
    ".bWWWWWWWWWRWWb.",
    ".bbWWWWWWWWWWbb.",
    "..bbWWWWWWWWbb..",
    "...bbWWWDWWbb...",
    "....bbbbbbbb....",
    "................",
    // 10: section closed
    "................",
    "................",
    "....K...........",
    "....KK..........",
    "....KDK.........",
    "....KDDK........",
    "....KDDDK.......",
    "....KDDDDK......",
    "....KDDDK.......",
    "....KDDK........",
    "....KDK.........",
    "....KK..........",
    "....K...........",
    "................",
    "................",
    "................",
    // 11: section open
    "................",
    "................",
    "................",
    "................",
    "................",
    "..KKKKKKKKKKK...",
    "...KDDDDDDDK....",
    "....KDDDDDK.....",
    ".....KDDDK......",
    "......KDK.......",
    ".......K........",
    "................",
    "................",
    "................",
    "................",
    "................",
    // 12: list spin
    "................",
    "................",
    "................",
    "DDDDDDDDDDDDDDDD",
    "DWWWWWWWWWGgKggD",
    "DWWWWWWWWWGKKKgD",
    "DWWWWWWWWWKKKKKD",
    "DWDDDDDDDWGGGGGD",
    "DWDDDDDDWWGGGGGD",
    "DWWWWWWWWWKKKKKD",
    "DWWWWWWWWWGKKKgD",
    "DWWWWWWWWWGgKggD",
    "DDDDDDDDDDDDDDDD",
    "................",
    "................",
    "................",
    // 13: number
    "................",
    "................",
    "bbbbbbbbbbbbbbbb",
    "bLLLLLLLLLLLLLLb",
    "bLLLLLLLLLLLLLLb",
    "bLLKLLLKKLLKKKLb",
    "bLKKLLKLLKLLLLKb",
    "bLLKLLLLLKLLLLKb",
    "bLLKLLLLKLLLKKLb",
    "bLLKLLLKLLLLLLKb",
    "bLLKLLKLLLLLLLKb",
    "bLKKKLKKKKLKKKLb",
    "bLLLLLLLLLLLLLLb",
    "bbbbbbbbbbbbbbbb",
    "................",
    "................",
    // 14: matrix
    "................",
    ".K..............",
    ".K..............",
    ".K..............",
    ".K.....NNN......",
    ".K.....nnn......",
    ".K.....nnn.BBB..",
    ".K.....nnn.bbb..",
    ".K.RRR.nnn.bbb..",
    ".K.rrr.nnn.bbb..",
    ".K.rrr.nnn.bbb..",
    ".K.rrr.nnn.bbb..",
    ".K.rrr.nnn.bbb..",
    ".K.rrr.nnn.bbb..",
    ".KKKKKKKKKKKKKKK",
    "................",
    // 15: blob
    ".KKKKKKKKKKKKKK.",
    "KDDDDDDDDDDDDDDK",
    "KDDDNDDNNNDDNDDK",
    "KDDNNDDNDNDNNDDK",
    "KDDDNDDNDNDDNDDK",
    "KDDDNDDNDNDDNDDK",
    "KDDNNNDNNNDNNNDK",
    "KDDDDDDDDDDDDDDK",
    "KDDDDDDDDDDDDDDK",
    "KDDNNNDDNDDNNNDK",
    "KDDNDNDNNDDNDNDK",
    "KDDNDNDDNDDNDNDK",
    "KDDNDNDDNDDNDNDK",
    "KDDNNNDNNNDNNNDK",
    "KDDDDDDDDDDDDDDK",
    ".KKKKKKKKKKKKKK.",
    // 16: files
    "................",
    "....DDDDDDDDD...",
    ".OOODWWWWWWWD...",
    "OYYYDWGGGGGWD...",
    "OOOODWWWWWWWDOOO",
    "OYYYDWGGGGGWDYYO",
    "OYYYDWWWWWWWDYYO",
    "OYYYDWGGGGWWDYYO",
    "OOOOOOOOOOOOOOOO",
    "OMMMMMMMMMMMMMMO",
    "OYYYYYYYYYYYYYYO",
    "OYYYYYYYYYYYYYYO",
    "OYYYYYYYYYYYYYYO",
    "OYYYYYYYYYYYYYYO",
    "OOOOOOOOOOOOOOOO",
    "................",
    // 17: text edit
    "................",
    "KKKKKKKK........",
    "KWWWWWWKK.......",
    "KWWWWWWKgK......",
    "KWDDDDWKKKK.....",
    "KWWWWWWWWWK...KK",
    "KWDDDDDDDWK..KRR",
    "KWWWWWWWWWK.KYYR",
    "KWDDDDDDDWKKYYYK",
    "KWWWWWWWWWKYYYK.",
    "KWDDDDDDDKYYYK..",
    "KWWWWWWWKYYYK...",
    "KWDDDDWKgYYK....",
    "KWWWWWWKggK.....",
    "KKKKKKKKKKK.....",
    "................",
    // 18: number spin
    "................",
    "................",
    "DDDDDDDDDDDDDDDD",
    "DWWWWWWWWWDDgggD",
    "DWWWWWWWWWDDgKgD",
    "DWWKWWWKKWDDKKKD",
    "DWKKWWKWWKDDgggD",
    "DWWKWWWWWKDDDDDD",
    "DWWKWWWWKWDDDDDD",
    "DWWKWWWKWWDDgggD",
    "DWWKWWKWWWDDKKKD",
    "DWKKKWKKKKDDgKgD",
    "DWWWWWWWWWDDgggD",
    "DDDDDDDDDDDDDDDD",
    "................",
    "................",
    // 19: number edit
    "................",
    "................",
    "DDDDDDDDDDDD....",
    "DWWWWWWWWWWD....",
    "DWWWWWWWWWWD....",
    "DWWKWWWKKWWD..KK",
    "DWKKWWKWWKWD.KRR",
    "DWWKWWWWWKWDKYYR",
    "DWWKWWWWKWWKYYYK",
    "DWWKWWWKWWKYYYK.",
    "DWWKWWKWWKYYYK..",
    "DWKKKWKKKYYYK...",
    "DWWWWWWKgYYK....",
    "DDDDDDDKggKD....",
    "......KKKK......",
    "................",
    // 20: list plain
    "................",
    "DDDDDDDDDDDDDDDD",
    "DWWWWWWWWWWWWWWD",
    "DWbbWDDDDDDDDDWD",
    "DWbbWGGGGGGGGGWD",
    "DWWWWWWWWWWWWWWD",
    "DLLLLLLLLLLLLLLD",
    "DLbbLKKKKKKKLLLD",
    "DLbbLDDDDDDDLLLD",
    "DLLLLLLLLLLLLLLD",
    "DWWWWWWWWWWWWWWD",
    "DWbbWDDDDDDDDDWD",
    "DWbbWGGGGGGGGGWD",
    "DWWWWWWWWWWWWWWD",
    "DDDDDDDDDDDDDDDD",
    "................",
    // 21: unknown
    "................",
    ".GGGGGGGGGGGGGG.",
    ".GggggggggggggG.",
    ".GggggKKKKggggG.",
    ".GgggKKggKKgggG.",
    ".GgggKKggKKgggG.",
    ".GgggggggKKgggG.",
    ".GggggggKKggggG.",
    ".GgggggKKgggggG.",
    ".GgggggKKgggggG.",
    ".GggggggggggggG.",
    ".GgggggKKgggggG.",
    ".GgggggKKgggggG.",
    ".GggggggggggggG.",
    ".GGGGGGGGGGGGGG.",
    "................",
    // 22: message
    "................",
    ".KKKKKKKKKKKKKK.",
    "KWWWWWWWWWWWWWWK",
    "KWWWWWWWWWWWWWWK",
    "KWWGGGGGGGGGGWWK",
    "KWWWWWWWWWWWWWWK",
    "KWWGGGGGGGGGGWWK",
    "KWWWWWWWWWWWWWWK",
    "KWWGGGGGGGWWWWWK",
    "KWWWWWWWWWWWWWWK",
    "KWWWWWWWWWWWWWWK",
    ".KKKWWWKKKKKKKK.",
    "....KWK.........",
    "....KK..........",
    "....K...........",
    "................",
    // 23: exclamation
    "................",
    ".......OO.......",
    ".......OO.......",
    "......OOOO......",
    "......OYYO......",
    ".....OYKKYO.....",
    ".....OYKKYO.....",
    "....OYYKKYYO....",
    "....OYYKKYYO....",
    "...OYYYKKYYYO...",
    "...OYYYKKYYYO...",
    "..OYYYYYYYYYYO..",
    ".OOYYYYKKYYYYOO.",
    ".OYYYYYKKYYYYYO.",
    "OOOOOOOOOOOOOOOO",
    "................",
    // 24: stop
    ".......rr.......",
    "....rrrRRrrr....",
    "...rRRRRRRRRr...",
    "..rRRRRRRRRRRr..",
    ".rRRWWRRRRWWRRr.",
    ".rRRRWWRRWWRRRr.",
    ".rRRRRWWWWRRRRr.",
    "rRRRRRRWWRRRRRRr",
    "rRRRRRWWWWRRRRRr",
    ".rRRRWWRRWWRRRr.",
    ".rRRWWRRRRWWRRr.",
    ".rRWWRRRRRRWWRr.",
    "..rRRRRRRRRRRr..",
    "...rRRRRRRRRr...",
    "....rrrRRrrr....",
    ".......rr.......",
    // 25: information
    ".......bb.......",
    "....bbbBBbbb....",
    "...bBBBBBBBBb...",
    "..bBBBBWWBBBBb..",
    ".bBBBBBWWBBBBBb.",
    ".bBBBBBBBBBBBBb.",
    ".bBBBBWWWBBBBBb.",
    "bBBBBBBWWBBBBBBb",
    "bBBBBBBWWBBBBBBb",
    ".bBBBBBWWBBBBBb.",
    ".bBBBBBWWBBBBBb.",
    ".bBBBBBWWBBBBBb.",
    "..bBBBWWWWBBBb..",
    "...bBBBBBBBBb...",
    "....bbbBBbbb....",
    ".......bb.......",
    // 26: question
    ".......bb.......",
    "....bbbBBbbb....",
    "...bBBBBBBBBb...",
    "..bBBBWWWWBBBb..",
    ".bBBBWWBBWWBBBb.",
    ".bBBBBBBBWWBBBb.",
    ".bBBBBBBWWBBBBb.",
    "bBBBBBBWWBBBBBBb",
    "bBBBBBBWWBBBBBBb",
    ".bBBBBBBBBBBBBb.",
    ".bBBBBBWWBBBBBb.",
    ".bBBBBBWWBBBBBb.",
    "..bBBBBBBBBBBb..",
    "...bBBBBBBBBb...",
    "....bbbBBbbb....",
    ".......bb.......",
    // 27: web
    "................",
    "....bbbbbbbb....",
    "...bbbLbbLbbb...",
    "..bLLbLbbLbLLb..",
    ".bbbbbbbbbbbbbb.",
    ".bLLbLLbbLLbLLb.",
    ".bLLbLLbbLLbLLb.",
    ".bbbbbbbbbbbbbb.",
    ".bbbbbbbbbbbbbb.",
    ".bLLbLLbbLLbLLb.",
    ".bLLbLLbbLLbLLb.",
    ".bbbbbbbbbbbbbb.",
    "..bLLbLbbLbLLb..",
    "...bbbLbbLbbb...",
    "....bbbbbbbb....",
    "................",
    // 28: table
    "................",
    "DDDDDDDDDDDDDDDD",
    "DLLLLDLLLLDLLLLD",
    "DLLLLDLLLLDLLLLD",
    "DDDDDDDDDDDDDDDD",
    "DWWWWDWWWWDWWWWD",
    "DWWWWDWWWWDWWWWD",
    "DDDDDDDDDDDDDDDD",
    "DWWWWDWWWWDWWWWD",
    "DWWWWDWWWWDWWWWD",
    "DDDDDDDDDDDDDDDD",
    "DWWWWDWWWWDWWWWD",
    "DWWWWDWWWWDWWWWD",
    "DWWWWDWWWWDWWWWD",
    "DDDDDDDDDDDDDDDD",
    "................",
    // 29: signal
    "................",
    "................",
    ".............NN.",
    ".............NNn",
    ".............NNn",
    ".........NN..NNn",
    ".........NNn.NNn",
    ".........NNn.NNn",
    ".....NN..NNn.NNn",
    ".....NNn.NNn.NNn",
    ".....NNn.NNn.NNn",
    ".NN..NNn.NNn.NNn",
    ".NNn.NNn.NNn.NNn",
    ".NNn.NNn.NNn.NNn",
    ".NNn.NNn.NNn.NNn",
    "................",
    // 30: save
    "bbbggggggggggbb.",
    "bbbggggggbbbgbbb",
    "bbbggggggbbbgbbb",
    "bbbggggggbbbgbbb",
    "bbbggggggbbbgbbb",
    "bbbggggggggggbbb",
    "bbbbbbbbbbbbbbbb",
    "bbbbbbbbbbbbbbbb",
    "bbWWWWWWWWWWWWbb",
    "bbWWWWWWWWWWWWbb",
    "bbWWGGGGGGGGWWbb",
    "bbWWWWWWWWWWWWbb",
    "bbWWGGGGGGGGWWbb",
    "bbWWWWWWWWWWWWbb",
    "bbWWWWWWWWWWWWbb",
    "bbWWWWWWWWWWWWbb",
    // 31: network (TCP) link
    "................",
    ".....bbbbbb.....",
    "...bbLLBLLLbb...",
    "..bLLLBBLLLLLb..",
    ".bLLLBLLBLLLLLb.",
    ".bBBBBBBBBBBBBb.",
    "bLLLBLLLLBLLLLLb",
    "bLLLBLLLLBLLLLLb",
    "bBBBBBBBBBBBBBBb",
    "bLLLBLLLLBLLLLLb",
    ".bLLLBLLBLLLLLb.",
    ".bBBBBBBBBBBBBb.",
    "..bLLLBBLLLLLb..",
    "...bbLLBLLLbb...",
    ".....bbbbbb.....",
    "................",
    // 32: serial link
    "................",
    "................",
    "................",
    "DDDDDDDDDDDDDDDD",
    "DggggggggggggggD",
    "DgYggYggYggYggYD",
    ".DggggggggggggD.",
    ".DgYggYggYggYgD.",
    "..DggggggggggD..",
    "...DDDDDDDDDD...",
    ".......KK.......",
    ".......KK.......",
    ".......KK.......",
    ".......KK.......",
    ".......KK.......",
    "................",
    // 33: demo link
    ".....nnnnnn.....",
    "...nnNNNNNNnn...",
    "..nNNNNNNNNNNn..",
    ".nNNNWNNNNNNNNn.",
    ".nNNNWWNNNNNNNn.",
    "nNNNNWWWNNNNNNNn",
    "nNNNNWWWWNNNNNNn",
    "nNNNNWWWWWNNNNNn",
    "nNNNNWWWWWNNNNNn",
    "nNNNNWWWWNNNNNNn",
    "nNNNNWWWNNNNNNNn",
    ".nNNNWWNNNNNNNn.",
    ".nNNNWNNNNNNNNn.",
    "..nNNNNNNNNNNn..",
    "...nnNNNNNNnn...",
    ".....nnnnnn.....",
};

Image BuildRowIcons() {
  Image strip = MakeImage(kRowIconSize * kRowIconStripCount, kRowIconSize, kMaskGreen);
  for (int icon = 0; icon < kRowIconStripCount; ++icon) {
    for (int y = 0; y < kRowIconSize; ++y) {
      const char* row = kRowIconArt[icon * kRowIconSize + y];
      int n = static_cast<int>(std::strlen(row));
      for (int x = 0; x < kRowIconSize && x < n; ++x) {
        SetPixel(strip, icon * kRowIconSize + x, y, PaletteColor(row[x]));
      }
    }
  }
  return strip;
}

constexpr Color kBody = MakeColor(48, 56, 64);
constexpr Color kBodyEdge = MakeColor(112, 120, 132);
constexpr Color kCaption = MakeColor(32, 112, 224);
constexpr Color kSelection = MakeColor(184, 212, 244);
constexpr Color kLine = MakeColor(128, 128, 128);
constexpr Color kKey = MakeColor(192, 192, 192);

void RoundedBody(Canvas& c, int l, int t, int r, int b) {
  SetPen(c, SolidPen(kBodyEdge));
  SetBrush(c, SolidBrush(kBody));
  DrawRectangle(c, l, t, r, b);
  for (int x : {l, r - 1}) {
    for (int y : {t, b - 1}) SetCanvasPixel(c, x, y, kMaskGreen);
  }
}

// A handset showing a control panel: caption, rows with icons, soft keys.
Image DrawIcon32() {
  Canvas c = MakeCanvas(32, 32, kMaskGreen);
  RoundedBody(c, 6, 0, 26, 32);
  FillRect(c, {8, 3, 24, 22}, kWhite);
  FillRect(c, {8, 3, 24, 6}, kCaption);
  const Color marks[] = {MakeColor(144, 0, 0), MakeColor(16, 96, 16), MakeColor(16, 60, 144),
                         MakeColor(176, 120, 16)};
  for (int i = 0; i < 4; ++i) {
    int y = 7 + i * 4;
    if (i == 1) FillRect(c, {8, y, 24, y + 4}, kSelection);
    FillRect(c, {9, y + 1, 12, y + 3}, marks[i]);
    FillRect(c, {13, y + 1, i == 3 ? 19 : 23, y + 2}, kLine);
  }
  FillRect(c, {8, 24, 13, 26}, kKey);
  FillRect(c, {19, 24, 24, 26}, kKey);
  SetPen(c, SolidPen(kKey));
  SetBrush(c, SolidBrush(kBody));
  DrawEllipse(c, 13, 23, 19, 29);
  // Bluetooth badge at the lower right.
  SetPen(c, SolidPen(MakeColor(16, 60, 144)));
  SetBrush(c, SolidBrush(kCaption));
  DrawEllipse(c, 20, 19, 32, 32);
  const int rune[][2] = {{26, 21}, {26, 22}, {26, 23}, {26, 24}, {26, 25}, {26, 26}, {26, 27},
                         {26, 28}, {26, 29}, {27, 22}, {28, 23}, {27, 24}, {25, 26}, {24, 27},
                         {27, 28}, {28, 27}, {27, 26}, {25, 24}, {24, 23}};
  for (const auto& p : rune) SetCanvasPixel(c, p[0], p[1], kWhite);
  return c.image;
}

Image DrawIcon16() {
  Canvas c = MakeCanvas(16, 16, kMaskGreen);
  RoundedBody(c, 3, 0, 13, 16);
  FillRect(c, {4, 2, 12, 11}, kWhite);
  FillRect(c, {4, 2, 12, 4}, kCaption);
  FillRect(c, {4, 6, 12, 8}, kSelection);
  FillRect(c, {5, 5, 11, 6}, kLine);
  FillRect(c, {5, 7, 11, 8}, kLine);
  FillRect(c, {5, 9, 9, 10}, kLine);
  FillRect(c, {4, 12, 7, 13}, kKey);
  FillRect(c, {9, 12, 12, 13}, kKey);
  FillRect(c, {7, 14, 9, 15}, kKey);
  return c.image;
}

constexpr const char* kRowIconTexts[kRowIconStripCount] = {
    "BT", "Aa",  "[>]", "[x]", "[ ]", "(*)", "( )", "Pw-", "Pw+", "Clk", "[+]", "[-]",
    "<>", "123", "Chr", "01",  "Dir", "Ed",  "12^", "12_", "==",  "?",   "...", "!",
    "X",  "i",   "?",   "www", "Tbl", "|||", "Sav", "Net", "Ser", "Dmo",
};

}  // namespace

const char* RowIconText(int index) {
  if (index < 0 || index >= kRowIconStripCount) return "?";
  return kRowIconTexts[index];
}

const Image& RowIconBitmap() {
  static const Image* strip = new Image(BuildRowIcons());
  return *strip;
}

Image ProgramIcon(int size) {
  if (size < 32) return DrawIcon16();
  return ScaleImage(DrawIcon32(), size / 32);
}
