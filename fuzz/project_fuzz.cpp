// Project files and build records as a user or a stranger may hand them over. The first byte
// chooses what the rest is: even, a project file over a small disc; odd, the build record
// beside that disc, under a project file that is fine. Checks that nothing crashes, overflows
// the stack or reads past the input, and that a project that does not load says why.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "project/build_record.h"
#include "project/project.h"
#include "project/project_file.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// A folder with a copy of a small disc (disc/BDMV).
const std::string& Folder() {
    static const vx::fuzz::CScratchFolder folder("vexilla-project-fuzz-");
    static const bool copied = [] {
        fs::copy(std::string(VX_SOURCE_DIR) + "/tests/fixtures/disc-avc1080p24-ac3",
                 folder.Path() + "/disc", fs::copy_options::recursive);
        return true;
    }();
    (void)copied;
    return folder.Path();
}

constexpr const char* kPlainProject =
    R"({"version": 1, "source": "disc/BDMV", "main_playlist": 0})";

void Write(const std::string& path, const uint8_t* data, size_t size) {
    vx::WriteWholeFileAtomic(path, std::vector<uint8_t>(data, data + size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string& folder = Folder();
    const std::string project = folder + "/project.json";
    const std::string record = vx::BuildRecordPath(folder + "/disc/BDMV");
    const bool asRecord = data[0] & 1;
    if (asRecord) {
        Write(record, data + 1, size - 1);
        const std::string plain = kPlainProject;
        Write(project, reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    } else {
        vx::DeleteFile(record);
        Write(project, data + 1, size - 1);
    }
    vx::MessageCapture messages;
    vx::CVxObject loaded;
    const bool ok = vx::LoadProjectFile(project, loaded);
    if (!ok && messages.Texts().empty())
        std::abort();  // a refusal always says why
    if (ok)
        loaded.Validate();
    return 0;
}
