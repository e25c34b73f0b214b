#include "foundation/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/messages.h"
#include "foundation/file.h"

namespace vx {

CTemporaryFolder::~CTemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty() && !keep_)
        std::filesystem::remove_all(path_, ignored);
}

bool CTemporaryFolder::MakeIn(const std::string& parent, const std::string& prefix) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        ShowMessage(parent + ":\n" + error.message());
        return false;
    }
    std::string pattern = WithTrailingSeparator(parent) + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        ShowMessage(pattern + ":\n" + std::error_code(errno, std::generic_category()).message());
        return false;
    }
    path_ = pattern;
    keep_ = false;
    return true;
}

}  // namespace vx
