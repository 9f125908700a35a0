// Fonts: DejaVu Sans faces found through fontconfig (fixed fallback path
// under /usr/share/fonts/truetype/dejavu), rendered by FreeType with a glyph
// cache per font. Fonts are shared and live until the program ends; asking
// twice for the same height and weight gives the same font. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <string_view>

struct Font;

// Font heights as the drawing interface takes them: a negative height is the
// character height in pixels (the em size), a positive one the cell height
// (ascent plus descent). Weights 100-900; 600 and above are bold.
constexpr int kWeightNormal = 400;
constexpr int kWeightSemiBold = 600;

// The main font of every list view and value field: height -(11 × dpi / 72),
// truncated, weight 600.
constexpr int MainFontHeight(int dpi) {
  return -(11 * dpi / 72);
}
// The chart font: 12 pixels high, weight 400.
constexpr int kChartFontHeight = 12;

// The font of that height and weight; never null (when no face can be loaded
// the font draws nothing and measures 0 wide, with its cell height).
const Font* OpenFont(int height, int weight);
const Font* MainFont(int dpi);
const Font* ChartFont();

struct FontMetrics {
  int height = 0;   // cell height: the height of one line
  int ascent = 0;   // baseline below the cell's top
  int descent = 0;  // height - ascent
};
FontMetrics GetFontMetrics(const Font* font);
// Width in pixels of one line of text.
int TextWidth(const Font* font, std::u16string_view text);
// How many leading UTF-16 units of the text fit in `width` pixels (never
// splitting a surrogate pair).
int FitText(const Font* font, std::u16string_view text, int width);
// True when a face was loaded (false means text draws as nothing).
bool FontLoaded(const Font* font);

// One rendered glyph: 8-bit coverage, `width` × `height`, placed at
// (pen x + left, baseline - top); the pen then moves by `advance`.
struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  int advance = 0;
  const uint8_t* coverage = nullptr;  // valid while the font lives
};
// The glyph of one code point, from the font's cache (rendered on first use).
GlyphBitmap GetGlyph(const Font* font, char32_t code_point);
