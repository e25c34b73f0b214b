#pragma once
// A folder of a fuzz target's own in the system's temporary folder, made once per process and
// removed at its end, for the files a target must write to reach the code it tries.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vx::fuzz {

class CScratchFolder {
public:
    explicit CScratchFolder(const std::string& prefix)
        : path_((std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string()) {
        if (!mkdtemp(path_.data()))
            std::abort();
    }
    ~CScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vx::fuzz
