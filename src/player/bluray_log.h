#pragma once
// What libbluray logs while an object lives: the lines of the levels of its mask (by default the
// critical errors, which libbluray logs for every fault it finds in a disc's files and streams).
//
// libbluray has one debug handler and one debug mask for the whole process. While logs live,
// the handler hands every line to each of them and the mask is the union of their masks; when
// the last one ends the handler is removed (libbluray writes to stderr again) and the mask is
// put back. Lines of discs played at the same time in one process therefore reach every log
// that lives then.

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

class CBlurayLog {
public:
    static constexpr uint32_t kCritical = 0x800;  // DBG_CRIT of libbluray/log_control.h

    explicit CBlurayLog(uint32_t mask = kCritical);
    ~CBlurayLog();
    CBlurayLog(const CBlurayLog&) = delete;
    CBlurayLog& operator=(const CBlurayLog&) = delete;

    // The lines so far, each as libbluray wrote it ("file.c:line: text") without its newline.
    // Lines() is for a log that only one thread plays discs beside; LinesSince copies under the
    // lock that the handler takes.
    const std::vector<std::string>& Lines() const { return lines_; }
    std::vector<std::string> LinesSince(size_t first) const;

private:
    friend struct BlurayLogRegistry;
    uint32_t mask_;
    std::vector<std::string> lines_;
};

}  // namespace vx
