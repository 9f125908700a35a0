// Pixel rules of the Canvas, checked by probing pixels.
#include "platform/gfx/canvas.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr Color kRed = MakeColor(128, 0, 0);
constexpr Color kBg = MakeColor(10, 20, 30);

// The pixels of a row as a string: '#' for `ink`, '.' otherwise.
std::string RowPattern(const Canvas& c, int y, int x0, int x1, Color ink) {
  std::string s;
  for (int x = x0; x < x1; ++x) s += GetPixel(c.image, x, y) == ink ? '#' : '.';
  return s;
}

int CountColor(const Canvas& c, Color ink) {
  int n = 0;
  for (Color p : c.image.pixels) n += p == ink;
  return n;
}

TEST(CanvasRectangle, WithPenCoversCornersToRightMinusOne) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetPen(c, SolidPen(kBlack));
  SetBrush(c, SolidBrush(kRed));
  DrawRectangle(c, 12, 10, 2, 4);  // corners unsorted
  EXPECT_EQ(RowPattern(c, 4, 0, 14, kBlack), "..##########..");
  EXPECT_EQ(RowPattern(c, 9, 0, 14, kBlack), "..##########..");
  EXPECT_EQ(GetPixel(c.image, 2, 6), kBlack);
  EXPECT_EQ(GetPixel(c.image, 11, 6), kBlack);
  EXPECT_EQ(GetPixel(c.image, 3, 5), kRed);
  EXPECT_EQ(GetPixel(c.image, 10, 8), kRed);
  EXPECT_EQ(GetPixel(c.image, 12, 6), kBg);
  EXPECT_EQ(GetPixel(c.image, 5, 10), kBg);
}

TEST(CanvasRectangle, OnePixelWideWithPenIsALine) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetPen(c, SolidPen(kBlack));
  SetBrush(c, SolidBrush(kWhite));
  DrawRectangle(c, 5, 2, 6, 12);    // vertical line x = 5, y 2..11
  DrawRectangle(c, 8, 15, 18, 16);  // horizontal line y = 15, x 8..17
  EXPECT_EQ(CountColor(c, kBlack), 10 + 10);
  EXPECT_EQ(GetPixel(c.image, 5, 2), kBlack);
  EXPECT_EQ(GetPixel(c.image, 5, 11), kBlack);
  EXPECT_EQ(GetPixel(c.image, 5, 12), kBg);
  EXPECT_EQ(RowPattern(c, 15, 7, 19, kBlack), ".##########.");
  EXPECT_EQ(CountColor(c, kWhite), 0);
}

TEST(CanvasRectangle, WithoutPenStopsOnePixelShort) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetPen(c, kNoPen);
  SetBrush(c, SolidBrush(kRed));
  DrawRectangle(c, 0, 0, 20, 20);
  EXPECT_EQ(CountColor(c, kRed), 19 * 19);
  EXPECT_EQ(GetPixel(c.image, 18, 18), kRed);
  EXPECT_EQ(GetPixel(c.image, 19, 5), kBg);
  EXPECT_EQ(GetPixel(c.image, 5, 19), kBg);
  // A bar of width 0 or 1 without a pen paints nothing.
  Canvas d = MakeCanvas(10, 10, kBg);
  SetPen(d, kNoPen);
  SetBrush(d, SolidBrush(kRed));
  DrawRectangle(d, 3, 0, 3, 9);
  DrawRectangle(d, 5, 0, 6, 9);
  EXPECT_EQ(CountColor(d, kRed), 0);
}

TEST(CanvasEllipse, SevenPixelDisc) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetPen(c, SolidPen(kRed));
  SetBrush(c, SolidBrush(kRed));
  int x = 10, y = 10;
  DrawEllipse(c, x - 3, y - 3, x + 4, y + 4);
  EXPECT_EQ(RowPattern(c, y - 4, x - 4, x + 5, kRed), ".........");
  EXPECT_EQ(RowPattern(c, y - 3, x - 4, x + 5, kRed), "...###...");
  EXPECT_EQ(RowPattern(c, y - 2, x - 4, x + 5, kRed), "..#####..");
  EXPECT_EQ(RowPattern(c, y - 1, x - 4, x + 5, kRed), ".#######.");
  EXPECT_EQ(RowPattern(c, y, x - 4, x + 5, kRed), ".#######.");
  EXPECT_EQ(RowPattern(c, y + 1, x - 4, x + 5, kRed), ".#######.");
  EXPECT_EQ(RowPattern(c, y + 2, x - 4, x + 5, kRed), "..#####..");
  EXPECT_EQ(RowPattern(c, y + 3, x - 4, x + 5, kRed), "...###...");
  EXPECT_EQ(RowPattern(c, y + 4, x - 4, x + 5, kRed), ".........");
}

TEST(CanvasEllipse, OutlineInPenInsideInFill) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetPen(c, SolidPen(kBlack));
  SetBrush(c, SolidBrush(kRed));
  DrawEllipse(c, 2, 2, 17, 17);
  EXPECT_EQ(GetPixel(c.image, 9, 2), kBlack);
  EXPECT_EQ(GetPixel(c.image, 2, 9), kBlack);
  EXPECT_EQ(GetPixel(c.image, 16, 9), kBlack);
  EXPECT_EQ(GetPixel(c.image, 9, 9), kRed);
  EXPECT_EQ(GetPixel(c.image, 2, 2), kBg);
}

TEST(CanvasPolyline, OnePixelPenLeavesOutTheLastPoint) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetPen(c, SolidPen(kBlack));
  DrawLine(c, 2, 5, 10, 5);
  EXPECT_EQ(RowPattern(c, 5, 0, 12, kBlack), "..########..");
  DrawLine(c, 0, 10, 4, 14);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetPixel(c.image, i, 10 + i), kBlack) << i;
  EXPECT_EQ(GetPixel(c.image, 4, 14), kBg);
}

TEST(CanvasPolyline, ThreePixelPen) {
  Canvas c = MakeCanvas(30, 20, kBg);
  SetPen(c, SolidPen(kRed, 3));
  DrawLine(c, 5, 10, 20, 10);
  for (int y = 7; y <= 13; ++y) {
    bool inside = y >= 9 && y <= 11;
    EXPECT_EQ(GetPixel(c.image, 12, y) == kRed, inside) << y;
  }
  EXPECT_EQ(GetPixel(c.image, 20, 10), kRed);  // wide pens reach the end point
  // A repeated point moved one right and one down leaves a dot.
  Canvas d = MakeCanvas(10, 10, kBg);
  SetPen(d, SolidPen(kRed, 3));
  DrawLine(d, 4, 4, 5, 5);
  EXPECT_EQ(GetPixel(d.image, 3, 3), kRed);
  EXPECT_EQ(GetPixel(d.image, 6, 6), kRed);
  EXPECT_EQ(GetPixel(d.image, 2, 4), kBg);
  EXPECT_EQ(GetPixel(d.image, 7, 5), kBg);
}

// Level and upright lines in either direction cover what their pen's stamps
// along them cover: the box of stamps, less the last point for a 1-pixel pen.
TEST(CanvasPolyline, LevelAndUprightLinesCoverTheirStamps) {
  struct Case {
    int width, x0, y0, x1, y1;
    Rect covered;  // empty: nothing drawn
  };
  const Case cases[] = {
      {1, 10, 5, 2, 5, {3, 5, 11, 6}}, {1, 2, 5, 10, 5, {2, 5, 10, 6}},
      {1, 5, 9, 5, 3, {5, 4, 6, 10}},  {1, 5, 3, 5, 9, {5, 3, 6, 9}},
      {1, 3, 3, 3, 3, {0, 0, 0, 0}},   {3, 10, 5, 2, 5, {1, 4, 12, 7}},
      {3, 5, 12, 5, 4, {4, 3, 7, 14}}, {3, 3, 3, 3, 3, {2, 2, 5, 5}},
      {2, 4, 6, 9, 6, {4, 6, 11, 8}},
  };
  for (const Case& k : cases) {
    Canvas c = MakeCanvas(20, 20, kBg);
    SetPen(c, SolidPen(kRed, k.width));
    DrawLine(c, k.x0, k.y0, k.x1, k.y1);
    int expected = 0;
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        bool in = x >= k.covered.left && x < k.covered.right && y >= k.covered.top &&
                  y < k.covered.bottom;
        expected += in;
        ASSERT_EQ(GetPixel(c.image, x, y) == kRed, in)
            << "pen " << k.width << " from " << k.x0 << "," << k.y0 << " at " << x << "," << y;
      }
    }
    EXPECT_EQ(CountColor(c, kRed), expected);
  }
}

// Points far outside the surface (values beyond the axis limits) are cut
// first: the visible part is the same line, drawn at once.
TEST(CanvasPolyline, FarEndsAreCutToTheSurface) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetPen(c, SolidPen(kBlack));
  DrawLine(c, 5, 5, 2000000000, 5);
  EXPECT_EQ(RowPattern(c, 5, 0, 20, kBlack), ".....###############");
  SetPen(c, SolidPen(kRed, 3));
  DrawLine(c, -2147483647, -2147483647, 2147483647, 2147483647);  // the diagonal
  EXPECT_EQ(GetPixel(c.image, 0, 0), kRed);
  EXPECT_EQ(GetPixel(c.image, 10, 10), kRed);
  EXPECT_EQ(GetPixel(c.image, 19, 19), kRed);
  EXPECT_EQ(GetPixel(c.image, 15, 2), kBg);
  DrawLine(c, -2147483647, 50, 2147483647, 60);  // entirely below: nothing
  EXPECT_EQ(GetPixel(c.image, 10, 19), kBg);
}

TEST(CanvasShapes, HugeBoxesOnlyCostTheirVisiblePart) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetViewport(c, {5, 5, 20, 20});
  SetPen(c, kNoPen);
  SetBrush(c, SolidBrush(kRed));
  DrawRectangle(c, -2147483647, 0, 2147483647, 2);  // origin added without overflow
  EXPECT_EQ(RowPattern(c, 5, 0, 20, kRed), ".....###############");
  SetPen(c, SolidPen(kBlack));
  DrawEllipse(c, -2000000000, -2000000000, 2000000000, 2000000000);  // the middle of a disc
  EXPECT_EQ(GetPixel(c.image, 12, 12), kRed);
  EXPECT_EQ(GetPixel(c.image, 2, 2), kBg);
}

TEST(CanvasClip, EdgesIncludedLeftTopExcludedRightBottom) {
  Canvas c = MakeCanvas(20, 20, kBg);
  SetClip(c, 4, 5, 10, 12);
  SetPen(c, kNoPen);
  SetBrush(c, SolidBrush(kRed));
  DrawRectangle(c, 0, 0, 21, 21);
  EXPECT_EQ(CountColor(c, kRed), 6 * 7);
  EXPECT_EQ(GetPixel(c.image, 4, 5), kRed);
  EXPECT_EQ(GetPixel(c.image, 9, 11), kRed);
  EXPECT_EQ(GetPixel(c.image, 10, 11), kBg);
  EXPECT_EQ(GetPixel(c.image, 9, 12), kBg);
  EXPECT_EQ(GetPixel(c.image, 3, 5), kBg);
  RemoveClip(c);
  FillRect(c, {0, 0, 20, 20}, kWhite);
  EXPECT_EQ(CountColor(c, kWhite), 400);
}

TEST(CanvasClip, ViewportMovesOriginAndBoundsTheClip) {
  Canvas c = MakeCanvas(40, 40, kBg);
  SetViewport(c, {10, 20, 30, 30});
  SetPen(c, kNoPen);
  SetBrush(c, SolidBrush(kRed));
  SetClip(c, -5, -5, 100, 100);  // the drawing code's clip cannot widen the viewport
  DrawRectangle(c, -10, -10, 50, 50);
  EXPECT_EQ(CountColor(c, kRed), 20 * 10);
  EXPECT_EQ(GetPixel(c.image, 10, 20), kRed);
  EXPECT_EQ(GetCanvasPixel(c, 0, 0), kRed);
  EXPECT_EQ(GetPixel(c.image, 30, 25), kBg);
}

TEST(CanvasImage, MaskedBlitSkipsPureGreen) {
  Image strip = MakeImage(8, 4, kMaskGreen);
  SetPixel(strip, 5, 1, kRed);  // picture 1, pixel (1, 1)
  SetPixel(strip, 1, 1, kBlack);
  Canvas c = MakeCanvas(10, 10, kBg);
  DrawImageListPicture(c, 3, 3, strip, 1, 4);
  EXPECT_EQ(GetPixel(c.image, 4, 4), kRed);
  EXPECT_EQ(CountColor(c, kBg), 99);
  DrawImageListPicture(c, 0, 0, strip, 2, 4);  // beyond the strip: nothing
  EXPECT_EQ(CountColor(c, kBg), 99);
  Blit(c, -1, -1, strip, 0, 0, 4, 4);  // unmasked, clipped at the edge
  EXPECT_EQ(GetPixel(c.image, 0, 0), kBlack);
  EXPECT_EQ(GetPixel(c.image, 2, 2), kMaskGreen);
}

}  // namespace
