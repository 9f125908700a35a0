// The Canvas: shapes, text and images with the drawing interface's rules.
#include "platform/gfx/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/sys/utf8.h"

namespace {

// A drawing coordinate in image coordinates, kept within ±2^29 so that the
// arithmetic on it (widths, pen insets) cannot overflow.
int Place(int64_t v, int origin) {
  return int(std::clamp<int64_t>(v + origin, -(int64_t(1) << 29), int64_t(1) << 29));
}

// The area drawing may change, in image coordinates.
Rect ActiveClip(const Canvas& canvas) {
  Rect area = canvas.viewport;
  if (canvas.clipped) {
    Rect clip = {Place(canvas.clip.left, canvas.origin.x), Place(canvas.clip.top, canvas.origin.y),
                 Place(canvas.clip.right, canvas.origin.x),
                 Place(canvas.clip.bottom, canvas.origin.y)};
    area = IntersectRect(area, clip);
  }
  return area;
}

// Fills image-coordinate rectangle `r` cut to `clip`.
void FillImageRect(Canvas& canvas, Rect r, const Rect& clip, Color color) {
  r = IntersectRect(r, clip);
  if (RectEmpty(r)) return;
  Image& img = canvas.image;
  for (int y = r.top; y < r.bottom; ++y) {
    Color* row = img.pixels.data() + size_t(y) * img.width;
    std::fill(row + r.left, row + r.right, color);
  }
}

inline void PutPixel(Canvas& canvas, int x, int y, const Rect& clip, Color color) {
  if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
  canvas.image.pixels[size_t(y) * canvas.image.width + x] = color;
}

inline Color Blend(Color under, Color over, int coverage) {
  if (coverage >= 255) return over;
  if (coverage <= 0) return under;
  auto mix = [coverage](int a, int b) { return (b * coverage + a * (255 - coverage) + 127) / 255; };
  return MakeColor(uint8_t(mix(ColorRed(under), ColorRed(over))),
                   uint8_t(mix(ColorGreen(under), ColorGreen(over))),
                   uint8_t(mix(ColorBlue(under), ColorBlue(over))));
}

// The pen's stamp centred on (x, y), image coordinates: a square up to 3
// pixels, rounded beyond, so thick lines have round caps.
void StampPen(Canvas& canvas, int x, int y, const Rect& clip) {
  int w = canvas.pen.width;
  if (w <= 1) {
    PutPixel(canvas, x, y, clip, canvas.pen.color);
    return;
  }
  int lo = -(w - 1) / 2;
  if (w <= 3) {
    FillImageRect(canvas, {x + lo, y + lo, x + lo + w, y + lo + w}, clip, canvas.pen.color);
    return;
  }
  double centre = (w - 1) / 2.0;
  double r2 = (w / 2.0) * (w / 2.0);
  for (int dy = 0; dy < w; ++dy) {
    for (int dx = 0; dx < w; ++dx) {
      double fx = dx - centre;
      double fy = dy - centre;
      if (fx * fx + fy * fy <= r2)
        PutPixel(canvas, x + lo + dx, y + lo + dy, clip, canvas.pen.color);
    }
  }
}

// Lines with an end this far out are first cut to the clip, so that a point
// far off screen costs no more than one on it.
constexpr int64_t kDirectLineLimit = 1 << 15;

// A level or upright line with a square stamp: the stamps along it cover
// one rectangle, filled at once. Ends within kDirectLineLimit.
void StraightLineImage(Canvas& canvas, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last,
                       const Rect& clip) {
  if (!last) {
    if (x0 == x1 && y0 == y1) return;  // a line of one point without its last draws nothing
    // The last point left out: the line ends one step before it.
    if (x0 == x1) {
      y1 += y1 > y0 ? -1 : 1;
    } else {
      x1 += x1 > x0 ? -1 : 1;
    }
  }
  const int w = std::max(canvas.pen.width, 1);
  const int lo = -(w - 1) / 2;
  const int left = int(std::min(x0, x1)), right = int(std::max(x0, x1));
  const int top = int(std::min(y0, y1)), bottom = int(std::max(y0, y1));
  FillImageRect(canvas, {left + lo, top + lo, right + lo + w, bottom + lo + w}, clip,
                canvas.pen.color);
}

// Bresenham from (x0, y0) to (x1, y1), image coordinates; the last point is
// drawn only when `last` is set.
void LineImage(Canvas& canvas, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool last,
               const Rect& clip) {
  auto far = [](int64_t v) { return v < -kDirectLineLimit || v > kDirectLineLimit; };
  if (far(x0) || far(y0) || far(x1) || far(y1)) {
    int margin = canvas.pen.width + 1;
    Rect area = {clip.left - margin, clip.top - margin, clip.right + margin, clip.bottom + margin};
    double ax = double(x0), ay = double(y0), bx = double(x1), by = double(y1);
    if (RectEmpty(clip) ||
        !ClipSegment(ax, ay, bx, by, area.left, area.top, area.right, area.bottom)) {
      return;
    }
    int64_t cx1 = std::llround(bx);
    int64_t cy1 = std::llround(by);
    if (cx1 != x1 || cy1 != y1) last = true;  // the true end lies beyond the cut
    x0 = std::llround(ax);
    y0 = std::llround(ay);
    x1 = cx1;
    y1 = cy1;
  }
  if ((x0 == x1 || y0 == y1) && canvas.pen.width <= 3) {
    StraightLineImage(canvas, x0, y0, x1, y1, last, clip);
    return;
  }
  int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
  int64_t dy = -(y1 > y0 ? y1 - y0 : y0 - y1);
  int sx = x0 < x1 ? 1 : -1;
  int sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  int64_t x = x0;
  int64_t y = y0;
  while (true) {
    bool at_end = x == x1 && y == y1;
    if (at_end && !last) break;
    StampPen(canvas, int(x), int(y), clip);
    if (at_end) break;
    int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

const Font* CurrentFont(const Canvas& canvas) {
  return canvas.font ? canvas.font : ChartFont();
}

// Draws one line of glyphs with the cell's top-left at (x, y), image
// coordinates, only inside `clip`.
void DrawGlyphRun(Canvas& canvas, int x, int y, std::u16string_view text, const Rect& clip) {
  const Font* font = CurrentFont(canvas);
  FontMetrics metrics = GetFontMetrics(font);
  int baseline = y + metrics.ascent;
  int pen_x = x;
  Image& img = canvas.image;
  for (size_t i = 0; i < text.size();) {
    if (pen_x >= clip.right) break;
    GlyphBitmap g = GetGlyph(font, NextCodePoint(text, i));
    if (g.coverage) {
      int gx0 = pen_x + g.left;
      int gy0 = baseline - g.top;
      int row_lo = std::max(0, clip.top - gy0);
      int row_hi = std::min(g.height, clip.bottom - gy0);
      int col_lo = std::max(0, clip.left - gx0);
      int col_hi = std::min(g.width, clip.right - gx0);
      for (int row = row_lo; row < row_hi; ++row) {
        const uint8_t* cov = g.coverage + size_t(row) * g.width;
        Color* dst = img.pixels.data() + size_t(gy0 + row) * img.width + gx0;
        for (int col = col_lo; col < col_hi; ++col) {
          if (cov[col]) dst[col] = Blend(dst[col], canvas.text_color, cov[col]);
        }
      }
    }
    pen_x += g.advance;
  }
}

// Text at (x, y) drawing coordinates cut to `box` (image coordinates).
void DrawTextClipped(Canvas& canvas, int x, int y, std::u16string_view text, Rect box) {
  Rect clip = IntersectRect(ActiveClip(canvas), box);
  if (RectEmpty(clip)) return;
  int ix = Place(x, canvas.origin.x);
  int iy = Place(y, canvas.origin.y);
  const Font* font = CurrentFont(canvas);
  if (canvas.text_opaque) {
    Rect extent = {ix, iy, ix + TextWidth(font, text), iy + GetFontMetrics(font).height};
    FillImageRect(canvas, extent, clip, canvas.text_background);
  }
  DrawGlyphRun(canvas, ix, iy, text, clip);
}

Rect SortedBox(int l, int t, int r, int b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// A shape's box in image coordinates, corners sorted.
Rect ImageBox(const Canvas& canvas, int l, int t, int r, int b) {
  Rect box = SortedBox(l, t, r, b);
  return {Place(box.left, canvas.origin.x), Place(box.top, canvas.origin.y),
          Place(box.right, canvas.origin.x), Place(box.bottom, canvas.origin.y)};
}

}  // namespace

Rect IntersectRect(const Rect& a, const Rect& b) {
  Rect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
  if (RectEmpty(r)) return {0, 0, 0, 0};
  return r;
}

bool PointInRect(const Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

Image MakeImage(int width, int height, Color fill) {
  Image image;
  if (width <= 0 || height <= 0) return image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height, fill);
  return image;
}

Color GetPixel(const Image& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return kWhite;
  return image.pixels[size_t(y) * image.width + x];
}

void SetPixel(Image& image, int x, int y, Color color) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  image.pixels[size_t(y) * image.width + x] = color;
}

Canvas MakeCanvas(int width, int height, Color fill) {
  Canvas canvas;
  canvas.image = MakeImage(width, height, fill);
  ResetViewport(canvas);
  return canvas;
}

void SetViewport(Canvas& canvas, const Rect& area) {
  Rect whole = {0, 0, canvas.image.width, canvas.image.height};
  canvas.origin = {area.left, area.top};
  canvas.viewport = IntersectRect(area, whole);
  canvas.clipped = false;
}

void ResetViewport(Canvas& canvas) {
  SetViewport(canvas, {0, 0, canvas.image.width, canvas.image.height});
}

void SetPen(Canvas& canvas, const Pen& pen) {
  canvas.pen = pen;
}
void SetBrush(Canvas& canvas, const Brush& brush) {
  canvas.brush = brush;
}
void SetTextColor(Canvas& canvas, Color color) {
  canvas.text_color = color;
}
void SetTextBackground(Canvas& canvas, Color background, bool opaque) {
  canvas.text_background = background;
  canvas.text_opaque = opaque;
}
void SetFont(Canvas& canvas, const Font* font) {
  canvas.font = font;
}

void SetClip(Canvas& canvas, int l, int t, int r, int b) {
  canvas.clipped = true;
  canvas.clip = SortedBox(l, t, r, b);
}

void RemoveClip(Canvas& canvas) {
  canvas.clipped = false;
}

void DrawRectangle(Canvas& canvas, int l, int t, int r, int b) {
  Rect box = ImageBox(canvas, l, t, r, b);
  Rect clip = ActiveClip(canvas);
  if (canvas.pen.width <= 0) {
    if (!canvas.brush.none) {
      FillImageRect(canvas, {box.left, box.top, box.right - 1, box.bottom - 1}, clip,
                    canvas.brush.color);
    }
    return;
  }
  int pw = canvas.pen.width;
  Rect inner = {box.left + pw, box.top + pw, box.right - pw, box.bottom - pw};
  if (RectEmpty(inner)) {
    FillImageRect(canvas, box, clip, canvas.pen.color);
    return;
  }
  Color pen = canvas.pen.color;
  FillImageRect(canvas, {box.left, box.top, box.right, inner.top}, clip, pen);
  FillImageRect(canvas, {box.left, inner.bottom, box.right, box.bottom}, clip, pen);
  FillImageRect(canvas, {box.left, inner.top, inner.left, inner.bottom}, clip, pen);
  FillImageRect(canvas, {inner.right, inner.top, box.right, inner.bottom}, clip, pen);
  if (!canvas.brush.none) FillImageRect(canvas, inner, clip, canvas.brush.color);
}

void DrawEllipse(Canvas& canvas, int l, int t, int r, int b) {
  Rect box = ImageBox(canvas, l, t, r, b);
  int w = RectWidth(box);
  int h = RectHeight(box);
  Rect clip = ActiveClip(canvas);
  Rect visible = IntersectRect(box, clip);
  if (w <= 0 || h <= 0 || RectEmpty(visible)) return;
  double a = w / 2.0;
  double c = h / 2.0;
  int pw = canvas.pen.width;
  double ia = a - pw;
  double ic = c - pw;
  for (int y = visible.top; y < visible.bottom; ++y) {
    double dy = y - box.top + 0.5 - c;
    for (int x = visible.left; x < visible.right; ++x) {
      double dx = x - box.left + 0.5 - a;
      if ((dx * dx) / (a * a) + (dy * dy) / (c * c) > 1.0) continue;
      bool inside = ia > 0 && ic > 0 && (dx * dx) / (ia * ia) + (dy * dy) / (ic * ic) <= 1.0;
      if (!inside && pw > 0) {
        PutPixel(canvas, x, y, clip, canvas.pen.color);
      } else if (!canvas.brush.none) {
        PutPixel(canvas, x, y, clip, canvas.brush.color);
      }
    }
  }
}

void DrawPolyline(Canvas& canvas, const Point* points, int count) {
  if (canvas.pen.width <= 0 || count < 2) return;
  Rect clip = ActiveClip(canvas);
  bool wide = canvas.pen.width > 1;
  for (int i = 1; i < count; ++i) {
    LineImage(canvas, int64_t(points[i - 1].x) + canvas.origin.x,
              int64_t(points[i - 1].y) + canvas.origin.y, int64_t(points[i].x) + canvas.origin.x,
              int64_t(points[i].y) + canvas.origin.y, wide, clip);
  }
}

bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double l, double t, double r,
                 double b) {
  double t0 = 0.0, t1 = 1.0;
  double dx = x1 - x0, dy = y1 - y0;
  const double pq[4][2] = {{-dx, x0 - l}, {dx, r - x0}, {-dy, y0 - t}, {dy, b - y0}};
  for (const auto& e : pq) {
    if (e[0] == 0.0) {
      if (e[1] < 0.0) return false;
      continue;
    }
    double f = e[1] / e[0];
    if (e[0] < 0.0) {
      t0 = std::max(t0, f);
    } else {
      t1 = std::min(t1, f);
    }
    if (t0 > t1) return false;
  }
  double sx = x0, sy = y0;
  x0 = sx + t0 * dx;
  y0 = sy + t0 * dy;
  x1 = sx + t1 * dx;
  y1 = sy + t1 * dy;
  return true;
}

void DrawLine(Canvas& canvas, int x0, int y0, int x1, int y1) {
  Point points[2] = {{x0, y0}, {x1, y1}};
  DrawPolyline(canvas, points, 2);
}

void FillRect(Canvas& canvas, const Rect& rect, Color color) {
  Rect r = {Place(rect.left, canvas.origin.x), Place(rect.top, canvas.origin.y),
            Place(rect.right, canvas.origin.x), Place(rect.bottom, canvas.origin.y)};
  FillImageRect(canvas, r, ActiveClip(canvas), color);
}

void SetCanvasPixel(Canvas& canvas, int x, int y, Color color) {
  PutPixel(canvas, Place(x, canvas.origin.x), Place(y, canvas.origin.y), ActiveClip(canvas), color);
}

Color GetCanvasPixel(const Canvas& canvas, int x, int y) {
  return GetPixel(canvas.image, Place(x, canvas.origin.x), Place(y, canvas.origin.y));
}

void DrawText(Canvas& canvas, int x, int y, int w, int h, std::u16string_view text) {
  if (w <= 0 || h <= 0 || text.empty()) return;
  Rect box = {Place(x, canvas.origin.x), Place(y, canvas.origin.y),
              Place(int64_t(x) + w, canvas.origin.x), Place(int64_t(y) + h, canvas.origin.y)};
  DrawTextClipped(canvas, x, y, text, box);
}

Size MeasureText(const Canvas& canvas, std::u16string_view text) {
  const Font* font = CurrentFont(canvas);
  return {TextWidth(font, text), GetFontMetrics(font).height};
}

void DrawRotatedText(Canvas& canvas, int x, int y, int w, int h, std::u16string_view text) {
  if (w <= 0 || h <= 0) return;
  Canvas flat = MakeCanvas(w, h, kWhite);
  flat.font = canvas.font;
  DrawText(flat, 0, 0, w, h, text);
  Image turned = MakeImage(h, w, kWhite);
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      turned.pixels[size_t(px) * h + (h - 1 - py)] = flat.image.pixels[size_t(py) * w + px];
    }
  }
  Blit(canvas, x, y, turned, 0, 0, h, w);
}

Size MeasureRotatedText(const Canvas& canvas, std::u16string_view text) {
  return MeasureText(canvas, text);
}

void DrawTextInRect(Canvas& canvas, const Rect& rect, std::u16string_view text, uint32_t flags) {
  if (RectEmpty(rect) || text.empty()) return;
  const Font* font = CurrentFont(canvas);
  int avail = RectWidth(rect);
  int width = TextWidth(font, text);
  std::u16string shortened;
  if ((flags & kTextEllipsis) && width > avail) {
    static constexpr std::u16string_view kDots = u"...";
    int keep = FitText(font, text, std::max(0, avail - TextWidth(font, kDots)));
    shortened.assign(text.substr(0, size_t(keep)));
    shortened += kDots;
    text = shortened;
    width = TextWidth(font, text);
  }
  int x = rect.left;
  if (flags & kTextCenter) {
    x = rect.left + (avail - width) / 2;
  } else if (flags & kTextRight) {
    x = rect.right - width;
  }
  int y = rect.top;
  if (flags & kTextVCenter) y = rect.top + (RectHeight(rect) - GetFontMetrics(font).height) / 2;
  Rect box = {Place(rect.left, canvas.origin.x), Place(rect.top, canvas.origin.y),
              Place(rect.right, canvas.origin.x), Place(rect.bottom, canvas.origin.y)};
  DrawTextClipped(canvas, x, y, text, box);
}

namespace {

void BlitImpl(Canvas& canvas, int x, int y, const Image& source, int sx, int sy, int w, int h,
              bool masked, Color mask) {
  // Cut the source rectangle to the source image.
  if (sx < 0) {
    x -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    y -= sy;
    h += sy;
    sy = 0;
  }
  w = std::min(w, source.width - sx);
  h = std::min(h, source.height - sy);
  if (w <= 0 || h <= 0) return;
  int ix = Place(x, canvas.origin.x);
  int iy = Place(y, canvas.origin.y);
  Rect target = IntersectRect({ix, iy, ix + w, iy + h}, ActiveClip(canvas));
  if (RectEmpty(target)) return;
  for (int ty = target.top; ty < target.bottom; ++ty) {
    const Color* src = source.pixels.data() + size_t(sy + ty - iy) * source.width + sx - ix;
    Color* dst = canvas.image.pixels.data() + size_t(ty) * canvas.image.width;
    for (int tx = target.left; tx < target.right; ++tx) {
      Color c = src[tx];
      if (!masked || c != mask) dst[tx] = c;
    }
  }
}

}  // namespace

void Blit(Canvas& canvas, int x, int y, const Image& source, int sx, int sy, int w, int h) {
  BlitImpl(canvas, x, y, source, sx, sy, w, h, false, 0);
}

void BlitMasked(Canvas& canvas, int x, int y, const Image& source, int sx, int sy, int w, int h,
                Color mask) {
  BlitImpl(canvas, x, y, source, sx, sy, w, h, true, mask);
}

void DrawImage(Canvas& canvas, int x, int y, const Image& source) {
  Blit(canvas, x, y, source, 0, 0, source.width, source.height);
}

void DrawImageListPicture(Canvas& canvas, int x, int y, const Image& strip, int index, int cell) {
  if (index < 0 || cell <= 0 || (index + 1) * cell > strip.width) return;
  BlitMasked(canvas, x, y, strip, index * cell, 0, cell, cell, kMaskGreen);
}

Image CropImage(const Image& source, const Rect& area) {
  Rect r = IntersectRect(area, {0, 0, source.width, source.height});
  Image out = MakeImage(RectWidth(r), RectHeight(r));
  for (int y = 0; y < out.height; ++y) {
    const Color* src = source.pixels.data() + size_t(r.top + y) * source.width + r.left;
    std::copy(src, src + out.width, out.pixels.begin() + ptrdiff_t(y) * out.width);
  }
  return out;
}

Image ScaleImage(const Image& source, int factor) {
  if (factor <= 1) return source;
  Image out = MakeImage(source.width * factor, source.height * factor);
  for (int y = 0; y < out.height; ++y) {
    const Color* src = source.pixels.data() + size_t(y / factor) * source.width;
    Color* dst = out.pixels.data() + size_t(y) * out.width;
    for (int x = 0; x < out.width; ++x) dst[x] = src[x / factor];
  }
  return out;
}
