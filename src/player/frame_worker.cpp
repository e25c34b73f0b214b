/*
 * One worker thread waits on wake_ until a request is pending, copies file and pts out under
 * mutex_, then decodes outside that lock under decoderMutex_ and delivers. Request overwrites the
 * single slot, so only the latest request is decoded. DecodeNow clears the slot and decodes on the
 * caller's thread under the same decoderMutex_, so two threads never use frames_ at once.
 */
#include "player/frame_worker.h"

#include <utility>

namespace vx {

CFrameWorker::CFrameWorker(Delivery deliver)
    : deliver_(std::move(deliver)), thread_([this] { Loop(); }) {}

CFrameWorker::~CFrameWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CFrameWorker::Request(const std::string& file, int64_t pts) {
    {
        std::lock_guard lock(mutex_);
        file_ = file;
        pts_ = pts;
        pending_ = true;
    }
    wake_.notify_one();
}

CBitmap CFrameWorker::DecodeNow(const std::string& file, int64_t pts) {
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
    }
    std::lock_guard decoding(decoderMutex_);
    return frames_.FrameAt(file, pts);
}

void CFrameWorker::Loop() {
    while (true) {
        std::string file;
        int64_t pts = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return pending_ || stopping_; });
            // Stopping wins over a pending request, which is then dropped undecoded.
            if (stopping_)
                return;
            file = file_;
            pts = pts_;
            pending_ = false;
        }
        CBitmap picture;
        {
            std::lock_guard decoding(decoderMutex_);
            picture = frames_.FrameAt(file, pts);
        }
        deliver_(file, pts, std::move(picture));
    }
}

}  // namespace vx
