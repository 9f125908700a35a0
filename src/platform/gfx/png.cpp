// PNG encoding and decoding with libpng's simplified interface.
#include "platform/gfx/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kMaxSide = 1 << 14;

bool Encodable(const Image& image) {
  return image.width > 0 && image.height > 0 && image.width <= kMaxSide &&
         image.height <= kMaxSide &&
         image.pixels.size() == size_t(image.width) * size_t(image.height);
}

std::vector<uint8_t> ToRgb(const Image& image) {
  std::vector<uint8_t> rgb(image.pixels.size() * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    Color c = image.pixels[i];
    rgb[3 * i] = ColorRed(c);
    rgb[3 * i + 1] = ColorGreen(c);
    rgb[3 * i + 2] = ColorBlue(c);
  }
  return rgb;
}

int FinishRead(png_image& png, Image& image) {
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return 3;
  }
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return 2;
  }
  image = MakeImage(int(png.width), int(png.height));
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = MakeColor(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  }
  png_image_free(&png);
  return 0;
}

}  // namespace

int EncodePng(const Image& image, std::vector<uint8_t>& out) {
  if (!Encodable(image)) return 3;
  std::vector<uint8_t> rgb = ToRgb(image);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(image.width);
  png.height = png_uint_32(image.height);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, rgb.data(), 0, nullptr)) return 2;
  out.resize(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
    out.clear();
    return 2;
  }
  out.resize(size);
  return 0;
}

int WritePng(const Image& image, const std::string& path) {
  std::vector<uint8_t> bytes;
  int rc = EncodePng(image, bytes);
  if (rc != 0) return rc;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 1;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  return ok ? 0 : 2;
}

int ReadPng(const std::string& path, Image& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 1;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  int rc = png_image_begin_read_from_stdio(&png, file) ? FinishRead(png, image) : 2;
  std::fclose(file);
  return rc;
}

int DecodePng(const uint8_t* data, size_t size, Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) return 2;
  return FinishRead(png, image);
}
