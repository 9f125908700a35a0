// The drawing layer. A Canvas is an RGB pixel surface with
// the handset drawing interface's rules: rectangles with and without a pen,
// ellipses, polylines with 1- and 3-pixel pens, fills, text in a box on an
// opaque background, measuring, a clip rectangle, off-screen images with
// pixel access, masked blits and text turned by a quarter turn. Fonts come
// from font.h, PNG files from png.h. Only this folder includes FreeType,
// fontconfig and libpng.
//
// Coordinates are pixels, x to the right, y downwards. Shapes take
// (left, top, right, bottom) boxes whose right and bottom edges are excluded.
// All drawing goes through the clip: the canvas's viewport (set by whoever
// hands the canvas out, e.g. a window's client area) intersected with the
// clip rectangle the drawing code sets itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gfx/font.h"

// A colour as 0x00RRGGBB.
using Color = uint32_t;

constexpr Color MakeColor(uint8_t r, uint8_t g, uint8_t b) {
  return (Color(r) << 16) | (Color(g) << 8) | Color(b);
}
constexpr uint8_t ColorRed(Color c) {
  return uint8_t(c >> 16);
}
constexpr uint8_t ColorGreen(Color c) {
  return uint8_t(c >> 8);
}
constexpr uint8_t ColorBlue(Color c) {
  return uint8_t(c);
}

constexpr Color kBlack = 0x000000;
constexpr Color kWhite = 0xFFFFFF;
// Pure green: the mask colour of image lists (those pixels are not drawn).
constexpr Color kMaskGreen = 0x00FF00;

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

// A rectangle; right and bottom are excluded.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

inline int RectWidth(const Rect& r) {
  return r.right - r.left;
}
inline int RectHeight(const Rect& r) {
  return r.bottom - r.top;
}
inline bool RectEmpty(const Rect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
Rect IntersectRect(const Rect& a, const Rect& b);
bool PointInRect(const Rect& r, int x, int y);

// An off-screen image: width × height pixels, row after row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;
};

// A new image filled with one colour (white by default). Negative sizes give
// an empty image.
Image MakeImage(int width, int height, Color fill = kWhite);
// The pixel at (x, y); white outside the image.
Color GetPixel(const Image& image, int x, int y);
// Sets one pixel; ignored outside the image.
void SetPixel(Image& image, int x, int y, Color color);

// Pen: none, or solid of a width (1 or 3 pixels are what the drawing code
// uses; any positive width works) and a colour.
struct Pen {
  int width = 0;  // 0: no pen
  Color color = kBlack;
};
constexpr Pen kNoPen = {0, kBlack};
constexpr Pen SolidPen(Color color, int width = 1) {
  return {width, color};
}

// Fill: none (hollow), or a solid colour.
struct Brush {
  bool none = false;
  Color color = kWhite;
};
constexpr Brush kHollowBrush = {true, kWhite};
constexpr Brush SolidBrush(Color color) {
  return {false, color};
}

// A drawing surface over its own image, with the drawing state.
struct Canvas {
  Image image;
  Pen pen = SolidPen(kBlack);
  Brush brush = SolidBrush(kWhite);
  Color text_color = kBlack;
  Color text_background = kWhite;
  bool text_opaque = true;     // text drawn on its background colour
  const Font* font = nullptr;  // nullptr: the chart font (12 pixels, weight 400)
  // Where (0, 0) of the drawing code lies on the image, and the area it may
  // paint (image coordinates). Set with SetViewport.
  Point origin;
  Rect viewport;
  // The drawing code's own clip, in its coordinates.
  bool clipped = false;
  Rect clip;
};

// A canvas of width × height pixels filled with `fill`, viewport the whole
// image, default state (1-pixel black pen, white fill, black text on opaque
// white, the chart font, no clip).
Canvas MakeCanvas(int width, int height, Color fill = kWhite);
// Moves (0, 0) to `area`'s top-left corner and restricts drawing to `area`
// (image coordinates; cut to the image). Removes the drawing code's clip.
void SetViewport(Canvas& canvas, const Rect& area);
// The whole image as viewport again.
void ResetViewport(Canvas& canvas);

// Drawing state.
void SetPen(Canvas& canvas, const Pen& pen);
void SetBrush(Canvas& canvas, const Brush& brush);
void SetTextColor(Canvas& canvas, Color color);
// Opaque text is drawn on `background`; transparent text only sets glyph pixels.
void SetTextBackground(Canvas& canvas, Color background, bool opaque);
void SetFont(Canvas& canvas, const Font* font);
// Later drawing only changes pixels with l <= x < r and t <= y < b (corners
// sorted), inside the viewport.
void SetClip(Canvas& canvas, int l, int t, int r, int b);
void RemoveClip(Canvas& canvas);

// Shapes.
//
// rectangle: corners sorted; covers x from min(l, r) to max(l, r) - 1 and y
// from min(t, b) to max(t, b) - 1. With a pen its border pixels (pen width
// thick, inward) take the pen colour and the inside the fill; a 1-pixel-wide
// rectangle with a pen is a line. Without a pen only the fill is painted, over
// x up to max(l, r) - 2 and y up to max(t, b) - 2.
void DrawRectangle(Canvas& canvas, int l, int t, int r, int b);
// The ellipse inscribed in the same box as DrawRectangle's, outlined with the
// pen and filled with the fill. ellipse(x-3, y-3, x+4, y+4) is a 7-pixel disc.
void DrawEllipse(Canvas& canvas, int l, int t, int r, int b);
// Straight lines through the points with the current pen (none: nothing).
// 1-pixel pens leave out the last point; wider pens are round-capped and
// centred on the line.
void DrawPolyline(Canvas& canvas, const Point* points, int count);
void DrawLine(Canvas& canvas, int x0, int y0, int x1, int y1);
// Cuts the segment (x0, y0)-(x1, y1) to the box l <= x <= r, t <= y <= b
// (Liang-Barsky); false when nothing of it lies inside.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double l, double t, double r,
                 double b);
// Fills x in [l, r), y in [t, b) with a colour, ignoring pen and brush.
void FillRect(Canvas& canvas, const Rect& rect, Color color);
void SetCanvasPixel(Canvas& canvas, int x, int y, Color color);  // clipped
Color GetCanvasPixel(const Canvas& canvas, int x, int y);        // drawing coordinates

// Text. Texts are UTF-16.
//
// One line of text in the current font and text colour starting at the
// top-left of the box (x, y)-(x + w, y + h), on the text background when
// opaque (the area the text covers, cut to the box), cut off at the box.
void DrawText(Canvas& canvas, int x, int y, int w, int h, std::u16string_view text);
// Width and height of the text in the current font laid out in one line
// inside a 240 × 320 box (the width is the text's full width).
Size MeasureText(const Canvas& canvas, std::u16string_view text);
// The text turned a quarter turn clockwise (reading top to bottom, tops of
// the letters to the right) into the box of width h and height w at (x, y);
// w × h is the unturned text box. Built through two off-screen images, black
// text on white.
void DrawRotatedText(Canvas& canvas, int x, int y, int w, int h, std::u16string_view text);
// Same result as MeasureText: the unturned width and height.
Size MeasureRotatedText(const Canvas& canvas, std::u16string_view text);

// Alignment flags for DrawTextInRect (widget rendering).
constexpr uint32_t kTextLeft = 0x0;
constexpr uint32_t kTextCenter = 0x1;
constexpr uint32_t kTextRight = 0x2;
constexpr uint32_t kTextVCenter = 0x4;
constexpr uint32_t kTextEllipsis = 0x8;  // cut with "..." when too wide
// One line of text placed in the rectangle by the flags, cut at the rectangle;
// the background is painted under the text's own extent when opaque.
void DrawTextInRect(Canvas& canvas, const Rect& rect, std::u16string_view text, uint32_t flags);

// Images.
//
// Copies w × h pixels of `source` from (sx, sy) to (x, y) of the canvas,
// clipped on both sides.
void Blit(Canvas& canvas, int x, int y, const Image& source, int sx, int sy, int w, int h);
// The same, leaving out the pixels of colour `mask`.
void BlitMasked(Canvas& canvas, int x, int y, const Image& source, int sx, int sy, int w, int h,
                Color mask);
// The whole image at (x, y).
void DrawImage(Canvas& canvas, int x, int y, const Image& source);
// Picture `index` of an image list: a strip of `cell` × `cell` pictures side
// by side, pure green masked.
void DrawImageListPicture(Canvas& canvas, int x, int y, const Image& strip, int index, int cell);
// A copy of part of an image (cut to the image).
Image CropImage(const Image& source, const Rect& area);
// The image enlarged by an integer factor (factor < 1 counts as 1).
Image ScaleImage(const Image& source, int factor);
