// Golden pictures: an image compared with tests/golden/NAME.png. On a
// difference the test fails naming two files it wrote: the image as drawn and
// a diff (differing pixels red over a faded copy of the golden). With
// KVT_UPDATE_GOLDEN=1 in the environment the golden file is (re)written.
#pragma once

#include <string>

#include "platform/gfx/canvas.h"

// Empty when the image matches; otherwise what differs and where the files are.
std::string CompareWithGolden(const Image& image, const std::string& name);
