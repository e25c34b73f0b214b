#pragma once
// Pictures for tests, drawn by a function of the pixel's place.

#include <gtest/gtest.h>

#include "graphics/bitmap.h"

namespace vx::test {

// A 32-bit picture whose pixel at x, y is argb(x, y) (0xAARRGGBB).
template <class F>
CBitmap DrawnPicture(int width, int height, F argb) {
    CBitmap picture;
    EXPECT_TRUE(picture.Create(width, height, PixelFormat::kArgb32));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.SetArgb(x, y, argb(x, y));
    return picture;
}

}  // namespace vx::test
