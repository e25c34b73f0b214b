#pragma once
// UDF 2.50 disc images, as Blu-ray discs carry them: a disc's root folder (BDMV and the folders a
// disc carries beside it) written into one file that a burner writes to a BD-R as it is and that
// players open.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/messages.h"
#include "foundation/temp_folder.h"

namespace vx {

// Capacities of the recordable Blu-ray discs, in bytes.
struct DiscCapacity {
    const char* name;
    uint64_t bytes;
};
inline constexpr DiscCapacity kDiscCapacities[] = {{"BD-25", 25025314816ull},
                                                   {"BD-50", 50050629632ull},
                                                   {"BD-66", 66847277056ull},
                                                   {"BD-100", 100103356416ull}};

// The names of the discs (from kDiscCapacities) that hold an image of this size.
std::vector<std::string> DiscsThatHold(uint64_t bytes);

// An image takes the place of what is at its name: only a regular file may be there, never a
// device (a burner's own node, say), a FIFO, a socket or a folder. False with the message shown.
bool CheckImageDestination(const std::string& image);

// Makes and locks the hidden folder beside an image in which a disc is built for it alone
// (".NAME.iso.vexilla-XXXXXX"), after removing those that killed runs left; false with the
// message shown.
bool MakeFolderBesideImage(const std::string& image, CTemporaryFolder& folder);

struct DiscImageOptions {
    // A BDMV folder, or the disc's root folder that holds one.
    std::string source;
    // The image file to write; it appears only when whole. What is there already must be a
    // regular file. The image is written under a hidden work name beside it, recorded in its
    // lock file (see COutputLock), so that the next run into it removes what a killed run left.
    std::string destination;
    // The volume label; empty takes the name of the disc's root folder. Cut to what a UDF
    // identifier holds.
    std::string label;
};

struct DiscImageResult {
    uint64_t bytes = 0;
    std::string label;
};

// Writes the image. Returns resultSuccess, resultCancelled (progress said stop; nothing is
// left behind) or resultError with the reason shown through the message sink. A disc larger
// than the largest Blu-ray disc, a destination that is no regular file and one that another run
// is writing are refused before anything is written.
int WriteDiscImage(const DiscImageOptions& options, const ProgressCallback& progress,
                   DiscImageResult* result);

// The bytes of a UDF dstring field of fieldSize bytes holding text (UTF-8): OSTA compressed
// Unicode, 8 bits a character when every character fits, else 16; cut at a character boundary
// to what the field holds; the last byte is the length used.
std::vector<uint8_t> MakeDString(const std::string& text, size_t fieldSize);

// The CRC of descriptor tags (CRC-ITU-T, polynomial 0x1021, initial value 0).
uint16_t UdfCrc(const uint8_t* data, size_t size);

}  // namespace vx
