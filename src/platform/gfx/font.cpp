// Font loading and the glyph cache.
#include "platform/gfx/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sys/utf8.h"

namespace {

struct CachedGlyph {
  GlyphBitmap glyph;
  std::vector<uint8_t> coverage;
};

}  // namespace

struct Font {
  int height = 0;
  int weight = 0;
  FT_Face face = nullptr;
  FontMetrics metrics;
  // Keyed by the face's glyph index, so the cache never holds more entries
  // than the face has glyphs, whatever code points a text brings.
  std::unordered_map<uint32_t, std::unique_ptr<CachedGlyph>> glyphs;
  const CachedGlyph* latin[256] = {};  // code points below 256, once looked up
};

namespace {

constexpr const char* kFallbackRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kFallbackBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct FontRegistry {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool library_failed = false;
  std::map<std::pair<int, int>, std::unique_ptr<Font>> fonts;
  std::map<bool, std::string> paths;  // bold -> file
};

FontRegistry& Registry() {
  static FontRegistry* registry = new FontRegistry;  // lives for the program
  return *registry;
}

// Asks fontconfig for the DejaVu Sans file of that weight, through a private
// configuration that is released again; the fixed path when it has none.
std::string FindFaceFile(bool bold) {
  std::string path;
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = config ? FcPatternCreate() : nullptr;
  if (pattern) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    if (match) {
      FcChar8* file = nullptr;
      FcChar8* family = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
          FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
          std::string(reinterpret_cast<const char*>(family)).rfind("DejaVu Sans", 0) == 0) {
        path = reinterpret_cast<const char*>(file);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  if (config) FcConfigDestroy(config);
  if (path.empty()) path = bold ? kFallbackBold : kFallbackRegular;
  return path;
}

FT_Face LoadFace(FontRegistry& reg, bool bold) {
  if (!reg.library && !reg.library_failed) {
    if (FT_Init_FreeType(&reg.library) != 0) {
      reg.library = nullptr;
      reg.library_failed = true;
    }
  }
  if (!reg.library) return nullptr;
  auto it = reg.paths.find(bold);
  if (it == reg.paths.end()) it = reg.paths.emplace(bold, FindFaceFile(bold)).first;
  FT_Face face = nullptr;
  if (FT_New_Face(reg.library, it->second.c_str(), 0, &face) != 0) {
    face = nullptr;
    const char* fallback = bold ? kFallbackBold : kFallbackRegular;
    if (it->second != fallback && FT_New_Face(reg.library, fallback, 0, &face) != 0) {
      face = nullptr;
    }
  }
  return face;
}

// Sizes the face so that a negative height is the em size and a positive
// height the cell height, and works out the cell metrics.
void SizeFace(Font& font) {
  int wanted = font.height == 0 ? -12 : font.height;
  if (!font.face) {
    int cell = wanted < 0 ? (-wanted * 117 + 50) / 100 : wanted;
    font.metrics = {cell, cell * 4 / 5, cell - cell * 4 / 5};
    return;
  }
  FT_Face face = font.face;
  double units = face->units_per_EM ? face->units_per_EM : 2048;
  double asc = face->ascender / units;
  double desc = -face->descender / units;
  if (asc + desc <= 0) {
    asc = 0.93;
    desc = 0.24;
  }
  double em = wanted < 0 ? -wanted : wanted / (asc + desc);
  FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72);
  if (wanted > 0) {
    int ascent = static_cast<int>(std::lround(asc * em));
    font.metrics = {wanted, ascent, wanted - ascent};
  } else {
    int ascent = static_cast<int>(std::lround(asc * em));
    int descent = static_cast<int>(std::lround(desc * em));
    font.metrics = {ascent + descent, ascent, descent};
  }
}

const CachedGlyph& LookUpGlyphIndex(Font& font, char32_t code) {
  FT_Face face = font.face;
  FT_UInt index = face ? FT_Get_Char_Index(face, code) : 0;
  auto it = font.glyphs.find(index);
  if (it != font.glyphs.end()) return *it->second;
  auto cached = std::make_unique<CachedGlyph>();
  if (face) {
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      GlyphBitmap& g = cached->glyph;
      g.width = static_cast<int>(bm.width);
      g.height = static_cast<int>(bm.rows);
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && g.width > 0 && g.height > 0) {
        cached->coverage.resize(size_t(g.width) * g.height);
        for (int row = 0; row < g.height; ++row) {
          const uint8_t* src = bm.buffer + ptrdiff_t(row) * bm.pitch;
          std::copy(src, src + g.width, cached->coverage.begin() + ptrdiff_t(row) * g.width);
        }
      } else {
        g.width = g.height = 0;
      }
    }
  }
  cached->glyph.coverage = cached->coverage.empty() ? nullptr : cached->coverage.data();
  auto& slot = font.glyphs[index];
  slot = std::move(cached);
  return *slot;
}

const CachedGlyph& LookUpGlyph(Font& font, char32_t code) {
  if (code >= 256) return LookUpGlyphIndex(font, code);
  if (!font.latin[code]) font.latin[code] = &LookUpGlyphIndex(font, code);
  return *font.latin[code];
}

Font& Mutable(const Font* font) {
  return const_cast<Font&>(*font);
}

}  // namespace

const Font* OpenFont(int height, int weight) {
  FontRegistry& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto key = std::make_pair(height, weight);
  auto it = reg.fonts.find(key);
  if (it != reg.fonts.end()) return it->second.get();
  auto font = std::make_unique<Font>();
  font->height = height;
  font->weight = weight;
  font->face = LoadFace(reg, weight >= kWeightSemiBold);
  SizeFace(*font);
  const Font* result = font.get();
  reg.fonts.emplace(key, std::move(font));
  return result;
}

const Font* MainFont(int dpi) {
  return OpenFont(MainFontHeight(dpi), kWeightSemiBold);
}
const Font* ChartFont() {
  return OpenFont(kChartFontHeight, kWeightNormal);
}

FontMetrics GetFontMetrics(const Font* font) {
  if (!font) font = ChartFont();
  return font->metrics;
}

bool FontLoaded(const Font* font) {
  return font && font->face;
}

GlyphBitmap GetGlyph(const Font* font, char32_t code_point) {
  if (!font) font = ChartFont();
  std::lock_guard<std::mutex> lock(Registry().mutex);
  return LookUpGlyph(Mutable(font), code_point).glyph;
}

int TextWidth(const Font* font, std::u16string_view text) {
  if (!font) font = ChartFont();
  std::lock_guard<std::mutex> lock(Registry().mutex);
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    width += LookUpGlyph(Mutable(font), NextCodePoint(text, i)).glyph.advance;
  }
  return width;
}

int FitText(const Font* font, std::u16string_view text, int width) {
  if (!font) font = ChartFont();
  std::lock_guard<std::mutex> lock(Registry().mutex);
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    int advance = LookUpGlyph(Mutable(font), NextCodePoint(text, next)).glyph.advance;
    if (used + advance > width) break;
    used += advance;
    i = next;
  }
  return static_cast<int>(i);
}
