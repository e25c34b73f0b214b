#pragma once
// Pictures that stand for a title or a chapter on a menu: one from 10 % into it that is neither
// black nor nearly one colour (titles that fade in, title cards), scaled to a button's size.

#include <cstdint>
#include <functional>

#include "graphics/bitmap.h"

namespace vx {

// Nearly black (mean luma below 24 of 255), or nearly one colour (luma varying by a standard
// deviation below 8): a picture that would show nothing of its title.
bool IsPlainPicture(const CBitmap& picture);

// The picture at 10 % into a stretch of video (start and duration, 90 kHz), through frameAt (the
// picture shown at a time, empty when there is none): the first that is not plain among those
// from there on, tries of them spaced a second apart (past the next key picture of a disc's
// video); the first one when all are plain. When nothing is there from 10 % on (a short stretch
// at the end of the video), the picture at its start. Empty when frameAt gives nothing.
CBitmap PickThumbnail(const std::function<CBitmap(int64_t pts)>& frameAt, int64_t start,
                      int64_t duration, int tries = 8);

// The size a video picture is decoded at for thumbnails, at most: larger than any button a
// template draws, a quarter of the pixels of 1080p video.
inline constexpr int kThumbnailSourceWidth = 960, kThumbnailSourceHeight = 540;

// The picture scaled to width x height, each target pixel the mean of the pixels it covers (a
// 32-bit picture of that size as it is).
CBitmap Scaled(const CBitmap& picture, int width, int height);

}  // namespace vx
