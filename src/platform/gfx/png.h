// PNG files of images (libpng): screenshots and golden pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/canvas.h"

// Result codes: 0 success, 1 the file cannot be opened, 2 encoding or
// decoding failed, 3 the image is empty or too large.
int WritePng(const Image& image, const std::string& path);
int EncodePng(const Image& image, std::vector<uint8_t>& out);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped); any other format is
// converted by libpng to 8-bit RGB.
int ReadPng(const std::string& path, Image& image);
int DecodePng(const uint8_t* data, size_t size, Image& image);
