#pragma once
// Pictures of the video decoded on a thread of their own, so that a window playing a disc in
// real time keeps up with it: the window asks for the picture of a time and goes on; the
// worker decodes on from where it was (a stream file is decoded forwards, so following the
// disc costs one picture a frame) and hands the picture over. The latest request wins: one
// that a later request overtakes before the worker takes it up is dropped.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "graphics/bitmap.h"
#include "player/video_frame.h"

namespace vx {

class CFrameWorker {
public:
    // Called on the worker's thread with each picture decoded (empty when there is none at
    // that time) and the request it answers.
    using Delivery = std::function<void(const std::string& file, int64_t pts, CBitmap picture)>;

    explicit CFrameWorker(Delivery deliver);
    // Stops the worker; a picture being decoded is finished and delivered first.
    ~CFrameWorker();
    CFrameWorker(const CFrameWorker&) = delete;
    CFrameWorker& operator=(const CFrameWorker&) = delete;

    // The picture of file at pts (as CVideoFrames::FrameAt gives it), delivered later.
    void Request(const std::string& file, int64_t pts);
    // The same decoded now on the calling thread (after the worker's picture in hand), for a
    // step that must show its picture at once; a request not yet taken up is dropped.
    CBitmap DecodeNow(const std::string& file, int64_t pts);

private:
    void Loop();

    Delivery deliver_;
    std::mutex decoderMutex_;  // held while frames_ decodes
    CVideoFrames frames_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
    std::string file_;
    int64_t pts_ = 0;
    std::thread thread_;  // last: started once the rest is made
};

}  // namespace vx
