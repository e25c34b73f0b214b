#pragma once
// What a build leaves beside the disc so that the next build into the same disc replaces the
// first instead of adding to it.
//
// The build record is a small JSON file next to the BDMV folder (in the disc's root folder,
// never inside BDMV, which players read): the disc's own index.bdmv and MovieObject.bdmv as
// they were before the first build, and the files of BDMV that the last build wrote. A project
// that opens such a disc as its source sees the disc as it was before; a build into it removes
// the files of the earlier build that it does not write again.
//
// A record belongs to one disc: it names the size and a hash of the index.bdmv and
// MovieObject.bdmv the build left, and of every file it wrote. A record beside a disc that is
// not the one it describes (the folder was replaced by another disc, the build that wrote it
// was killed before its disc took its place) is ignored with a warning, and a file it names
// that is not the file the build wrote is not the build's to remove. A build writes the new
// record beside the old one ("vexilla-build.json.next") before its disc takes the BDMV folder's
// place, and renames it into place after: of the two, the one that describes the disc is the
// disc's.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/messages.h"

namespace vx {

inline constexpr const char* kBuildRecordName = "vexilla-build.json";
inline constexpr const char* kNextRecordSuffix = ".next";

struct SBuildRecord {
    std::vector<uint8_t> Index;         // the disc's own index.bdmv
    std::vector<uint8_t> MovieObjects;  // the disc's own MovieObject.bdmv
    std::set<std::string> Files;        // relative to BDMV, e.g. "STREAM/00003.m2ts"
    // Files the record names that are no longer the ones the build wrote: not the build's.
    std::set<std::string> Changed;

    bool Empty() const { return Index.empty() && MovieObjects.empty() && Files.empty(); }
};

// The record's path for a BDMV folder: in the folder that holds it.
std::string BuildRecordPath(const std::string& bdmv);
// Reads the record of a BDMV folder: the one of "vexilla-build.json" and its ".next" that
// describes the disc in bdmv, with the files that are no longer the build's left out. True with
// an empty record when there is none (and a warning in *warning when a record was ignored);
// false with the message shown when one exists but does not read.
bool ReadBuildRecord(const std::string& bdmv, SBuildRecord& record, std::string* warning = nullptr);
// The record's file image, describing the disc in bdmv (the folder the build wrote, before it
// takes the disc's place: the record describes the files as they are there). False with the
// message shown when a file cannot be read.
bool BuildRecordImage(const std::string& bdmv, const SBuildRecord& record,
                      std::vector<uint8_t>& image);
// Puts a ".next" record left by a killed build in the record's place when it describes the disc
// in bdmv, and removes it when it does not. False with the message shown.
bool SettleBuildRecord(const std::string& bdmv);

// The BDMV folder a build writes into, from the folder the user named: the BDMV folder itself or
// the folder that holds it. A folder that exists must hold a whole disc; one that does not
// exist yet becomes a copy of the source (copy true). False with a message naming the folder.
bool ResolveBuildDestination(const std::string& named, std::string& bdmv, bool& copy);

}  // namespace vx
