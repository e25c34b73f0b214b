// UDF disc images as a stranger may hand them over, read as a disc source is: opened, listed and
// unpacked. Checks that nothing crashes, loops or reads past the image, that what is refused
// says why, and that nothing is ever written outside the unpacking folder.
//
// An image is mostly zeros, so an input names only the sectors that are not: records of a
// little-endian 32-bit sector number and the 2048 bytes of that sector (a short last record is
// padded with zeros). The image ends after the highest sector named, at most 4096 sectors in.
// The seeds are images vexilla image wrote, in this form.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "image/udf_reader.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kSector = 2048;
constexpr uint32_t kMaxSectors = 4096;

// The image file and the unpacking folder go inside it.
const std::string& Folder() {
    static const vx::fuzz::CScratchFolder folder("vexilla-udf-fuzz-");
    return folder.Path();
}

std::vector<uint8_t> Expand(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image;
    for (size_t at = 0; at + 4 <= size; at += 4 + kSector) {
        const uint32_t sector =
            (data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24) %
            kMaxSectors;
        if (image.size() < (sector + 1) * kSector)
            image.resize((sector + 1) * kSector);
        const size_t count = std::min(kSector, size - at - 4);
        std::copy(data + at + 4, data + at + 4 + count, image.begin() + sector * kSector);
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::MessageCapture messages;
    const std::string image = Folder() + "/disc.iso";
    const std::string out = Folder() + "/out";
    vx::WriteWholeFileAtomic(image, Expand(data, size));
    vx::CDiscImageReader reader;
    std::string error;
    if (!reader.Open(image, &error)) {
        if (error.empty())
            std::abort();  // a refusal says why
        return 0;
    }
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::create_directory(out);
    const int result = reader.Unpack(out, {}, {});
    if (result != vx::resultSuccess && messages.Texts().empty())
        std::abort();
    // Everything unpacked lies inside the folder, and nothing else appeared beside it.
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder()))
        if (entry.path() != image && entry.path() != out)
            std::abort();
    fs::remove_all(out, ignored);
    return 0;
}
