#pragma once
// The rectangle a television shows for sure: 90 % of the picture, centred.

#include "graphics/ig_model.h"

namespace vx {

inline SRect SafeArea(int width, int height) {
    SRect area;
    area.Left = width / 20;
    area.Top = height / 20;
    area.Right = width - width / 20;
    area.Bottom = height - height / 20;
    return area;
}

}  // namespace vx
