#pragma once
// The folders an operation makes on the way to where it writes (the X of X/BDMV, and the folders
// above it that were missing), removed again when it ends without its result: deepest first, and
// only while empty, so that nothing another program put there meanwhile goes.

#include <string>
#include <vector>

namespace vx {

class CMadeFolders {
public:
    CMadeFolders() = default;
    CMadeFolders(const CMadeFolders&) = delete;
    CMadeFolders& operator=(const CMadeFolders&) = delete;
    ~CMadeFolders();
    // Makes folder and whatever of its path is missing, as mkdir -p does; false with the
    // failure shown.
    bool Make(const std::string& folder);
    // The operation ended with its result: the folders stay.
    void Keep() { keep_ = true; }

private:
    std::vector<std::string> made_;  // outermost first
    bool keep_ = false;
};

}  // namespace vx
