// The row icon strip and the program icon.
#include "resources/bitmaps.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::vector<Color> Picture(const Image& strip, int index) {
  std::vector<Color> pixels;
  for (int y = 0; y < kRowIconSize; ++y) {
    for (int x = 0; x < kRowIconSize; ++x) {
      pixels.push_back(GetPixel(strip, index * kRowIconSize + x, y));
    }
  }
  return pixels;
}

TEST(RowIcons, DistinctMaskedPicturesOfBitmap108AndTheLinks) {
  const Image& strip = RowIconBitmap();
  ASSERT_EQ(strip.width, 16 * kRowIconStripCount);
  ASSERT_EQ(strip.height, 16);
  std::set<std::vector<Color>> seen;
  for (int i = 0; i < kRowIconStripCount; ++i) {
    std::vector<Color> pixels = Picture(strip, i);
    int masked = 0;
    for (Color c : pixels) masked += c == kMaskGreen;
    EXPECT_GT(masked, 0) << "picture " << i << " has no transparent pixel";
    EXPECT_LT(masked, 256 - 20) << "picture " << i << " is nearly empty";
    EXPECT_TRUE(seen.insert(pixels).second) << "picture " << i << " repeats an earlier one";
  }
}

TEST(RowIcons, MaskedPixelsLeaveTheBackground) {
  constexpr Color kSelection = MakeColor(32, 112, 224);
  Canvas c = MakeCanvas(16, 16, kSelection);
  DrawImageListPicture(c, 0, 0, RowIconBitmap(), kRowIconRadioOff, kRowIconSize);
  EXPECT_EQ(GetPixel(c.image, 0, 0), kSelection);  // outside the circle
  EXPECT_EQ(GetPixel(c.image, 8, 8), kWhite);      // inside the empty radio button
}

TEST(ProgramIcon, Sizes) {
  for (int size : {16, 32, 64}) {
    Image icon = ProgramIcon(size);
    EXPECT_EQ(icon.width, size);
    EXPECT_EQ(icon.height, size);
    EXPECT_EQ(GetPixel(icon, 0, 0), kMaskGreen);  // rounded, transparent corner
    EXPECT_NE(GetPixel(icon, size / 2, size / 4), kMaskGreen);
  }
}

}  // namespace
