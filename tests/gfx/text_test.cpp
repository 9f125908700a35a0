// Fonts, text in a box, measuring and rotated text; PNG round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/gfx/canvas.h"
#include "platform/gfx/font.h"
#include "platform/gfx/png.h"

namespace {

constexpr Color kBg = MakeColor(10, 20, 30);

TEST(Font, HeightsAndWeights) {
  EXPECT_EQ(MainFontHeight(96), -14);
  EXPECT_EQ(MainFontHeight(192), -29);
  EXPECT_TRUE(FontLoaded(ChartFont()));
  EXPECT_EQ(GetFontMetrics(ChartFont()).height, 12);
  EXPECT_EQ(ChartFont(), OpenFont(12, 400));  // shared
  const Font* main = MainFont(96);
  EXPECT_TRUE(FontLoaded(main));
  FontMetrics m = GetFontMetrics(main);
  EXPECT_GE(m.height, 15);
  EXPECT_LE(m.height, 18);
  EXPECT_EQ(m.ascent + m.descent, m.height);
  // The bold face is wider than the regular one at the same size.
  EXPECT_GT(TextWidth(OpenFont(-14, 600), u"Korvathene"),
            TextWidth(OpenFont(-14, 400), u"Korvathene"));
}

TEST(Font, FitTextNeverSplitsSurrogatePairs) {
  const Font* f = ChartFont();
  std::u16string text = u"ab\U0001F600cd";
  int ab = TextWidth(f, u"ab");
  EXPECT_EQ(FitText(f, text, ab), 2);
  EXPECT_EQ(FitText(f, text, ab + TextWidth(f, u"\U0001F600")), 4);
  EXPECT_EQ(FitText(f, text, 100000), int(text.size()));
  EXPECT_EQ(FitText(f, text, 0), 0);
}

TEST(CanvasText, MeasureIsFullWidthAndCellHeight) {
  Canvas c = MakeCanvas(10, 10);
  Size one = MeasureText(c, u"0");
  Size three = MeasureText(c, u"000");
  EXPECT_EQ(one.height, 12);
  EXPECT_EQ(three.width, 3 * one.width);
  std::u16string wide(60, u'W');
  EXPECT_GT(MeasureText(c, wide).width, 240);  // not limited by the box
  Size rotated = MeasureRotatedText(c, u"000");
  EXPECT_EQ(rotated.width, three.width);
  EXPECT_EQ(rotated.height, three.height);
}

TEST(CanvasText, OpaqueWhiteBackgroundCutAtTheBox) {
  Canvas c = MakeCanvas(100, 30, kBg);
  SetTextColor(c, kBlack);
  Size s = MeasureText(c, u"MMMM");
  int w = s.width / 2;
  DrawText(c, 10, 5, w, 12, u"MMMM");
  bool inked = false;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) {
      Color p = GetPixel(c.image, x, y);
      bool in_box = x >= 10 && x < 10 + w && y >= 5 && y < 17;
      if (!in_box) {
        EXPECT_EQ(p, kBg) << x << "," << y;
      } else {
        EXPECT_NE(p, kBg) << x << "," << y;  // white or ink, never the old colour
      }
      inked |= in_box && p != kWhite;
    }
  }
  EXPECT_TRUE(inked);
}

TEST(CanvasText, TextColourAndTransparentBackground) {
  Canvas c = MakeCanvas(60, 20, kBg);
  SetTextColor(c, MakeColor(0, 0, 128));
  SetTextBackground(c, kWhite, false);
  DrawText(c, 0, 0, 60, 20, u"Hi");
  int inked = 0;
  for (Color p : c.image.pixels) {
    EXPECT_NE(p, kWhite);
    if (p != kBg) {
      ++inked;
      EXPECT_LT(ColorRed(p), ColorRed(kBg) + 1);  // a mix of navy and the background
      EXPECT_GE(ColorBlue(p), ColorBlue(kBg));
    }
  }
  EXPECT_GT(inked, 10);
}

// The rotated image holds pixel (px, py) of the flat text at (h - 1 - py, px).
TEST(CanvasText, RotatedTextMapping) {
  const std::u16string text = u"Ag7";
  Canvas flat = MakeCanvas(40, 12);
  Size s = MeasureText(flat, text);
  ASSERT_LE(s.width, 40);
  DrawText(flat, 0, 0, s.width, 12, text);

  Canvas turned = MakeCanvas(40, 60, kBg);
  SetTextColor(turned, MakeColor(200, 0, 0));  // rotated text is always black on white
  DrawRotatedText(turned, 5, 7, s.width, 12, text);
  for (int py = 0; py < 12; ++py) {
    for (int px = 0; px < s.width; ++px) {
      ASSERT_EQ(GetPixel(turned.image, 5 + 11 - py, 7 + px), GetPixel(flat.image, px, py))
          << px << "," << py;
    }
  }
  // Only the h × w box changes.
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 40; ++x) {
      bool in_box = x >= 5 && x < 17 && y >= 7 && y < 7 + s.width;
      if (!in_box) {
        ASSERT_EQ(GetPixel(turned.image, x, y), kBg) << x << "," << y;
      }
    }
  }
}

// A rotated title whose column starts left of the window shows only its
// right-hand pixels, still mapped the same way.
TEST(CanvasText, RotatedTextCutAtTheLeftEdge) {
  const std::u16string text = u"Flow";
  Canvas flat = MakeCanvas(40, 12);
  Size s = MeasureText(flat, text);
  DrawText(flat, 0, 0, s.width, 12, text);
  Canvas c = MakeCanvas(20, 60, kBg);
  DrawRotatedText(c, -10, 5, s.width, 12, text);
  for (int px = 0; px < s.width; ++px) {
    for (int py = 0; py < 2; ++py) {  // image columns 0 and 1 are rotated columns 10 and 11
      ASSERT_EQ(GetPixel(c.image, 11 - py - 10, 5 + px), GetPixel(flat.image, px, py));
    }
  }
  EXPECT_EQ(GetPixel(c.image, 2, 5), kBg);
}

TEST(CanvasText, RotatedTextObeysClip) {
  Canvas c = MakeCanvas(30, 60, kBg);
  SetClip(c, 0, 0, 30, 10);
  DrawRotatedText(c, 0, 0, 40, 12, u"WWWWWW");
  for (int y = 10; y < 60; ++y) {
    for (int x = 0; x < 30; ++x) ASSERT_EQ(GetPixel(c.image, x, y), kBg);
  }
}

TEST(Png, RoundTrip) {
  Image img = MakeImage(7, 5, kBg);
  SetPixel(img, 3, 2, MakeColor(1, 2, 3));
  SetPixel(img, 6, 4, kMaskGreen);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(EncodePng(img, bytes), 0);
  Image back;
  ASSERT_EQ(DecodePng(bytes.data(), bytes.size(), back), 0);
  EXPECT_EQ(back.width, 7);
  EXPECT_EQ(back.height, 5);
  EXPECT_EQ(back.pixels, img.pixels);

  std::string path = testing::TempDir() + "gfx_roundtrip.png";
  ASSERT_EQ(WritePng(img, path), 0);
  ASSERT_EQ(ReadPng(path, back), 0);
  EXPECT_EQ(back.pixels, img.pixels);
  std::remove(path.c_str());
}

TEST(Png, Errors) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(EncodePng(Image{}, bytes), 3);
  Image out;
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_EQ(DecodePng(junk, sizeof junk, out), 2);
  EXPECT_EQ(ReadPng("/nonexistent/dir/x.png", out), 1);
  EXPECT_EQ(WritePng(MakeImage(2, 2), "/nonexistent/dir/x.png"), 1);
}

}  // namespace
