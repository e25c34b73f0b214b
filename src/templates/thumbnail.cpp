/*
 * Chooses and prepares the pictures for menu buttons. PickThumbnail asks frameAt for pictures a
 * second apart from 10 % into a stretch and returns the first that IsPlainPicture finds neither
 * dark nor flat. Scaled then box-filters the chosen picture to a button's size. The functions
 * share no state.
 */
#include "templates/thumbnail.h"

#include <algorithm>
#include <cmath>

namespace vx {

bool IsPlainPicture(const CBitmap& picture) {
    if (picture.Empty())
        return true;
    // A grid of about 64 x 36 samples is enough to tell a picture from a plain one.
    const int stepX = std::max(1, picture.Width() / 64), stepY = std::max(1, picture.Height() / 36);
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = 0; y < picture.Height(); y += stepY)
        for (int x = 0; x < picture.Width(); x += stepX) {
            const uint32_t p = picture.ArgbAt(x, y);
            // Rec. 709 weights of the red, green and blue bytes; alpha is ignored.
            const double luma =
                0.2126 * ((p >> 16) & 0xFF) + 0.7152 * ((p >> 8) & 0xFF) + 0.0722 * (p & 0xFF);
            sum += luma;
            squares += luma * luma;
            ++count;
        }
    const double mean = sum / count;
    // Variance as the mean of the squares less the square of the mean, clamped at 0 because
    // rounding can make it slightly negative for a one-colour picture.
    const double deviation = std::sqrt(std::max(0.0, squares / count - mean * mean));
    return mean < 24 || deviation < 8;
}

CBitmap PickThumbnail(const std::function<CBitmap(int64_t pts)>& frameAt, int64_t start,
                      int64_t duration, int tries) {
    constexpr int64_t kSecond = 90000;
    CBitmap first;
    for (int i = 0; i < tries; ++i) {
        // Example: start 0 and duration 900000 try 90000, 180000, 270000 and so on; only later
        // tries stop at the end of the stretch, so the first is always asked for.
        const int64_t at = start + duration / 10 + i * kSecond;
        if (i > 0 && at >= start + duration)
            break;
        CBitmap picture = frameAt(at);
        // A short stretch at the end of the video may hold no key picture after 10 % into it:
        // its own first picture then.
        if (picture.Empty() && i == 0 && duration / 10 > 0)
            picture = frameAt(start);
        if (picture.Empty())
            break;
        if (!IsPlainPicture(picture))
            return picture;
        // Kept so that a plain picture is still returned when every try is plain.
        if (first.Empty())
            first = std::move(picture);
    }
    return first;
}

CBitmap Scaled(const CBitmap& picture, int width, int height) {
    // Already the size and format asked for: returned as it is, without filtering.
    if (picture.Width() == width && picture.Height() == height &&
        picture.Format() == PixelFormat::kArgb32)
        return picture;
    CBitmap out;
    if (picture.Empty() || !out.Create(width, height, PixelFormat::kArgb32))
        return out;
    const int sw = picture.Width(), sh = picture.Height();
    for (int y = 0; y < height; ++y) {
        // Source rows y0 up to y1 (at least one) feed row y. Scaling 960 rows to 240 gives rows 4y
        // to 4y+3; enlarging repeats a source row. 64-bit products keep large sizes from
        // overflowing.
        const int y0 = int(int64_t(y) * sh / height);
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * sh / height));
        for (int x = 0; x < width; ++x) {
            const int x0 = int(int64_t(x) * sw / width);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * sw / width));
            uint64_t total[4] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const uint32_t p = picture.ArgbAt(sx, sy);
                    // Each of the four bytes is summed on its own, so alpha is averaged too.
                    for (int c = 0; c < 4; ++c) total[c] += (p >> (8 * c)) & 0xFF;
                }
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            uint32_t argb = 0;
            // Adding n/2 rounds each mean to the nearest value rather than down.
            for (int c = 0; c < 4; ++c) argb |= uint32_t((total[c] + n / 2) / n) << (8 * c);
            out.SetArgb(x, y, argb);
        }
    }
    return out;
}

}  // namespace vx
