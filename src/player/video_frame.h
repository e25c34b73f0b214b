#pragma once
// Pictures of a stream file's video at a given time, decoded with libavcodec: what a player
// shows under its graphics planes. The file stays open from one picture to the next, so that
// stepping through a menu's background reads only what lies between.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "graphics/bitmap.h"

namespace vx {

class CVideoFrames {
public:
    CVideoFrames();
    ~CVideoFrames();
    CVideoFrames(const CVideoFrames&) = delete;
    CVideoFrames& operator=(const CVideoFrames&) = delete;

    // The picture of the file's first video stream shown at pts (90 kHz, the stream's own
    // clock): the last one presented at or before it, as 32-bit ARGB at the video's size,
    // converted by the matrix a player uses for its height. Empty when the file cannot be read
    // or holds no video it can decode; Error() then says why.
    CBitmap FrameAt(const std::string& file, int64_t pts);
    // The first key picture at or after pts (90 kHz), decoded alone: a quick picture of a time
    // (a menu's thumbnail) rather than the exact one; a picture larger than largestWidth x
    // largestHeight (when given) is scaled down into them, its proportions kept, each pixel the
    // mean of those it covers. Empty, with Error(), when there is none.
    CBitmap KeyPictureAfter(const std::string& file, int64_t pts, int largestWidth = 0,
                            int largestHeight = 0);
    const std::string& Error() const { return error_; }

private:
    struct Decoder;
    // The decoder's shown picture as 32-bit ARGB, at its size or scaled down into the largest
    // size given; empty with Error() when it cannot be.
    CBitmap ShownPicture(const std::string& file, int largestWidth = 0, int largestHeight = 0);
    bool OpenFile(const std::string& file);
    // Opens the file and gives pts (90 kHz) in its video stream's time base as target; false
    // when the file cannot be read (Error() says why).
    bool OpenAt(const std::string& file, int64_t pts, int64_t& target);
    // Decodes the next picture into the decoder's frame (pending); false at the end of the
    // stream or at an error (then in Error()).
    bool Decode(Decoder& d);
    std::unique_ptr<Decoder> decoder_;
    std::string error_;
};

// KeyPictureAfter of a decoder of its own (one reader for each thread), the pictures scaled
// into the largest size.
std::function<CBitmap(const std::string& file, int64_t pts)> NewKeyPictureReader(int largestWidth,
                                                                                 int largestHeight);

}  // namespace vx
