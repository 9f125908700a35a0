#include "common/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gfx/png.h"

namespace {

std::string GoldenPath(const std::string& name) {
  return std::string(KVT_SOURCE_DIR) + "/tests/golden/" + name + ".png";
}

Color Faded(Color c) {
  const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return MakeColor(static_cast<uint8_t>(192 + r / 4), static_cast<uint8_t>(192 + g / 4),
                   static_cast<uint8_t>(192 + b / 4));
}

}  // namespace

std::string CompareWithGolden(const Image& image, const std::string& name) {
  const char* update = std::getenv("KVT_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    return WritePng(image, GoldenPath(name)) == 0 ? "" : "cannot write " + GoldenPath(name);
  }
  Image golden;
  const std::string actual_path = testing::TempDir() + name + ".actual.png";
  if (ReadPng(GoldenPath(name), golden) != 0) {
    WritePng(image, actual_path);
    return "no golden " + GoldenPath(name) + "; drawn: " + actual_path;
  }
  if (golden.width != image.width || golden.height != image.height) {
    WritePng(image, actual_path);
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
           ", golden " + std::to_string(golden.width) + "x" + std::to_string(golden.height) +
           "; drawn: " + actual_path;
  }
  Image diff = MakeImage(image.width, image.height);
  int differing = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const Color a = GetPixel(image, x, y), b = GetPixel(golden, x, y);
      if (a != b) ++differing;
      SetPixel(diff, x, y, a == b ? Faded(b) : MakeColor(255, 0, 0));
    }
  if (differing == 0) return "";
  const std::string diff_path = testing::TempDir() + name + ".diff.png";
  WritePng(image, actual_path);
  WritePng(diff, diff_path);
  return std::to_string(differing) + " pixels differ from " + GoldenPath(name) +
         "; drawn: " + actual_path + ", diff: " + diff_path;
}
