#pragma once
// Where a build writes, and what it leaves beside the disc so that the next build into the same
// disc replaces the first instead of adding to it.
//
// The build record is a small JSON file next to the BDMV folder (in the disc's root folder,
// never inside BDMV, which players read): the disc's own index.bdmv and MovieObject.bdmv as
// they were before the first build, and the files of BDMV that the last build wrote. A project
// that opens such a disc as its source sees the disc as it was before; a build into it removes
// the files of the earlier build that it does not write again.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/messages.h"

namespace vx {

inline constexpr const char* kBuildRecordName = "vexilla-build.json";

struct SBuildRecord {
    std::vector<uint8_t> Index;         // the disc's own index.bdmv
    std::vector<uint8_t> MovieObjects;  // the disc's own MovieObject.bdmv
    std::set<std::string> Files;        // relative to BDMV, e.g. "STREAM/00003.m2ts"

    bool Empty() const { return Index.empty() && MovieObjects.empty() && Files.empty(); }
};

// The record's path for a BDMV folder: in the folder that holds it.
std::string BuildRecordPath(const std::string& bdmv);
// Reads the record of a BDMV folder. True with an empty record when there is none; false with
// the message shown when one exists but does not read.
bool ReadBuildRecord(const std::string& bdmv, SBuildRecord& record);
// Writes the record whole (under a temporary name, then renamed); false with the message shown.
bool WriteBuildRecord(const std::string& bdmv, const SBuildRecord& record);

// The BDMV folder a build writes into, from the folder the user named: the BDMV folder itself or
// the folder that holds it. A folder that exists must hold a disc (a BDMV folder with an
// index.bdmv); one that does not exist yet becomes a copy of the source (copy true). False with
// a message naming the folder.
bool ResolveBuildDestination(const std::string& named, std::string& bdmv, bool& copy);

// Makes destBdmv (which must not exist) a copy of the source disc: its BDMV folder, the folders
// a disc holds beside it (CERTIFICATE, AACS) and its build record. False with the failure
// shown, or when cancelled; what was copied is removed again.
bool CopySourceDisc(const std::string& sourceBdmv, const std::string& destBdmv,
                    const ProgressCallback& progress = {});

}  // namespace vx
