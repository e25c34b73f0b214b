/*
 * A registry behind one mutex ties every live CBlurayLog to libbluray's single debug handler and
 * mask. The first constructor saves the mask and installs OnLine, and each constructor adds its
 * log and recomputes the mask as the union. OnLine appends every line to all registered logs. The
 * destructor removes its log and either recomputes the mask or, for the last log, removes the
 * handler and restores the saved mask. LinesSince copies under the same mutex that OnLine appends
 * under.
 */
#include "player/bluray_log.h"

#include <libbluray/log_control.h>

#include <algorithm>
#include <mutex>

namespace vx {

struct BlurayLogRegistry {
    std::mutex mutex;
    std::vector<CBlurayLog*> logs;
    uint32_t maskBefore = 0;

    static BlurayLogRegistry& Get() {
        static BlurayLogRegistry registry;
        return registry;
    }

    static void OnLine(const char* line) {
        BlurayLogRegistry& registry = Get();
        std::lock_guard<std::mutex> lock(registry.mutex);
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        for (CBlurayLog* log : registry.logs) log->lines_.push_back(text);
    }

    // Called with the mutex held.
    void ApplyMask() {
        uint32_t mask = 0;
        for (const CBlurayLog* log : logs) mask |= log->mask_;
        bd_set_debug_mask(mask);
    }
};

CBlurayLog::CBlurayLog(uint32_t mask) : mask_(mask) {
    BlurayLogRegistry& registry = BlurayLogRegistry::Get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.logs.empty()) {
        registry.maskBefore = bd_get_debug_mask();
        bd_set_debug_handler(&BlurayLogRegistry::OnLine);
    }
    registry.logs.push_back(this);
    registry.ApplyMask();
}

CBlurayLog::~CBlurayLog() {
    BlurayLogRegistry& registry = BlurayLogRegistry::Get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.logs.erase(std::find(registry.logs.begin(), registry.logs.end(), this));
    if (registry.logs.empty()) {
        bd_set_debug_handler(nullptr);
        bd_set_debug_mask(registry.maskBefore);
    } else {
        registry.ApplyMask();
    }
}

std::vector<std::string> CBlurayLog::LinesSince(size_t first) const {
    std::lock_guard<std::mutex> lock(BlurayLogRegistry::Get().mutex);
    if (first >= lines_.size())
        return {};
    return std::vector<std::string>(lines_.begin() + std::ptrdiff_t(first), lines_.end());
}

}  // namespace vx
