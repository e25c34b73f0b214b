#pragma once
// A folder made for one piece of work (a conversion's intermediate files, a disc put together
// before it is renamed into place), removed with everything in it when its owner goes.

#include <string>

namespace vx {

class CTemporaryFolder {
public:
    CTemporaryFolder() = default;
    ~CTemporaryFolder();
    CTemporaryFolder(const CTemporaryFolder&) = delete;
    CTemporaryFolder& operator=(const CTemporaryFolder&) = delete;

    // Makes (once) a new folder in parent (made first when missing) named prefix followed by six
    // characters no other folder there has; false with the message shown when it can't.
    bool MakeIn(const std::string& parent, const std::string& prefix);
    // The folder made, "" before.
    const std::string& Path() const { return path_; }
    // The folder is not removed (it was renamed into place, or is wanted).
    void Keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

}  // namespace vx
