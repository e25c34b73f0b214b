#include "project/build_record.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/file.h"
#include "project/disc_transaction.h"
#include "project/json_file.h"
#include "project/safe_files.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

constexpr int kFirstRecordVersion = 1;  // named its files, not the disc
constexpr int kRecordVersion = 2;
constexpr const char* kHexDigits = "0123456789abcdef";

std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

// A file a record may name, relative to BDMV: a numbered stream file, clip information or
// playlist (or their BACKUP copies), which is all a build writes under numbers of its own.
bool IsBuildFile(const std::string& path) {
    auto numbered = [](const std::string& name, const char* extension) {
        if (name.size() != 6 + std::strlen(extension) || name[5] != '.' ||
            name.substr(6) != extension)
            return false;
        return std::all_of(name.begin(), name.begin() + 5,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string folder = path.substr(0, slash), name = path.substr(slash + 1);
    return (folder == "STREAM" && numbered(name, "m2ts")) ||
           ((folder == "CLIPINF" || folder == "BACKUP/CLIPINF") && numbered(name, "clpi")) ||
           ((folder == "PLAYLIST" || folder == "BACKUP/PLAYLIST") && numbered(name, "mpls"));
}

// The folder path without trailing '/' ("/" stays "/").
std::string WithoutTrailingSeparator(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A file's fingerprint: its size and a 64-bit FNV-1a hash of its bytes (of the first and the
// last MiB for a file above 16 MiB, a stream file, whose size and ends already set it apart).
// It tells whether the file is still the one a build wrote; it is no protection against a file
// made to look like one.
bool Fingerprint(const std::string& path, std::string& text) {
    constexpr uint64_t kWhole = uint64_t(16) << 20, kEnd = uint64_t(1) << 20;
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto add = [&hash](const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ULL;
    };
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return false;
    try {
        const uint64_t size = file.GetLength();
        std::vector<uint8_t> buffer(size_t(std::min(size, kWhole)));
        if (size <= kWhole) {
            add(buffer.data(), file.Read(buffer.data(), buffer.size()));
        } else {
            buffer.resize(size_t(kEnd));
            add(buffer.data(), file.Read(buffer.data(), buffer.size()));
            file.Seek(int64_t(size - kEnd), CFile::begin);
            add(buffer.data(), file.Read(buffer.data(), buffer.size()));
        }
        char digits[40];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
        text = std::to_string(size) + "-" + digits;
        return true;
    } catch (const FileError&) {
        return false;
    }
}

// The fingerprints of the disc's index.bdmv and MovieObject.bdmv; empty when either is missing.
Json DiscFingerprints(const std::string& bdmv) {
    Json disc = Json::object();
    for (const char* name : {"index.bdmv", "MovieObject.bdmv"}) {
        std::string text;
        const std::string path = FindInFolderNoCase(bdmv, name);
        if (path.empty() || !Fingerprint(path, text))
            return Json::object();
        disc[name] = text;
    }
    return disc;
}

// One record file as read: the record, and whether it describes the disc beside it.
enum class RecordFit { describes, another, unknown };

// Reads one record file. False with the message shown when it exists but does not read;
// fit says whether it describes the disc in bdmv (unknown: a record of an earlier version,
// which does not say which disc it describes).
bool ReadRecordFile(const std::string& path, const std::string& bdmv, SBuildRecord& record,
                    RecordFit& fit) {
    record = SBuildRecord{};
    auto broken = [&](const std::string& why) {
        ShowMessage(path + ":\nThe record of an earlier build " + why +
                    ". Remove the file to build over the disc as it is now. ");
        return false;
    };
    Json document;
    switch (ReadJsonFile(path, document)) {
        case JsonFileRead::unreadable:
            return false;
        case JsonFileRead::notJson:
            return broken("is not JSON");
        case JsonFileRead::ok:
            break;
    }
    if (!document.is_object())
        return broken("is not a JSON object");
    const Json& version = document["version"];
    if (version == kFirstRecordVersion) {
        fit = RecordFit::unknown;
        return true;
    }
    if (version != kRecordVersion)
        return broken("has a version this program does not read");
    try {
        const Json& files = document.at("files");
        if (!files.is_object() || !document.at("disc").is_object() ||
            !FromHex(document.at("index").get<std::string>(), record.Index) ||
            !FromHex(document.at("movie_objects").get<std::string>(), record.MovieObjects))
            return broken("does not have the expected fields");
        fit = document.at("disc") == DiscFingerprints(bdmv) && !document.at("disc").empty()
                  ? RecordFit::describes
                  : RecordFit::another;
        for (const auto& [name, written] : files.items()) {
            if (!IsBuildFile(name))
                return broken("names a file no build writes (" + name + ")");
            std::string now;
            // A file that is no longer the one the build wrote is not the build's.
            if (!Fingerprint(WithTrailingSeparator(bdmv) + name, now))
                continue;
            if (now == written.get<std::string>())
                record.Files.insert(name);
            else
                record.Changed.insert(name);
        }
    } catch (const Json::exception&) {
        return broken("does not have the expected fields");
    }
    return true;
}

}  // namespace

std::string BuildRecordPath(const std::string& bdmv) {
    return WithTrailingSeparator(PathFolder(WithoutTrailingSeparator(bdmv))) + kBuildRecordName;
}

bool ReadBuildRecord(const std::string& bdmv, SBuildRecord& record, std::string* warning) {
    record = SBuildRecord{};
    const std::string path = BuildRecordPath(bdmv);
    std::string ignored;
    for (const std::string& candidate : {path, path + kNextRecordSuffix}) {
        if (!FileExists(candidate))
            continue;
        SBuildRecord read;
        RecordFit fit = RecordFit::another;
        if (!ReadRecordFile(candidate, bdmv, read, fit))
            return false;
        if (fit == RecordFit::describes) {
            record = std::move(read);
            return true;
        }
        if (candidate == path)
            ignored = path + (fit == RecordFit::unknown
                                  ? ": this build record, of an earlier version of Vexilla, "
                                    "does not say which disc it describes; it is ignored, and "
                                    "the disc is built over as it is now."
                                  : ": this build record describes another disc than the one "
                                    "beside it; it is ignored, and the disc is built over as it "
                                    "is now.");
    }
    if (warning)
        *warning = ignored;
    return true;
}

bool BuildRecordImage(const std::string& bdmv, const SBuildRecord& record,
                      std::vector<uint8_t>& image) {
    Json document;
    document["version"] = kRecordVersion;
    document["written_by"] = "Vexilla";
    document["index"] = ToHex(record.Index);
    document["movie_objects"] = ToHex(record.MovieObjects);
    document["disc"] = DiscFingerprints(bdmv);
    if (document["disc"].empty()) {
        ShowMessage(bdmv + ":\nThe disc's index.bdmv or MovieObject.bdmv does not read. ");
        return false;
    }
    Json files = Json::object();
    for (const std::string& name : record.Files) {
        std::string text;
        const std::string path = WithTrailingSeparator(bdmv) + name;
        if (!Fingerprint(path, text)) {
            ShowMessage(path + ":\nThis file the build wrote does not read. ");
            return false;
        }
        files[name] = text;
    }
    document["files"] = files;
    const std::string text = document.dump(2) + "\n";
    image.assign(text.begin(), text.end());
    return true;
}

bool SettleBuildRecord(const std::string& bdmv) {
    const std::string path = BuildRecordPath(bdmv), next = path + kNextRecordSuffix;
    if (!FileExists(next))
        return true;
    SBuildRecord read;
    RecordFit fit = RecordFit::another;
    MessageCapture quiet;  // a next record that does not read is not the disc's either
    const bool describes = ReadRecordFile(next, bdmv, read, fit) && fit == RecordFit::describes;
    if (describes ? std::rename(next.c_str(), path.c_str()) == 0 : DeleteFile(next))
        return true;
    ShowMessage(next + ":\n" + std::strerror(errno));
    return false;
}

bool ResolveBuildDestination(const std::string& named, std::string& bdmv, bool& copy) {
    const std::string folder = WithoutTrailingSeparator(named);
    const bool namedBdmv = EqualsNoCase(PathFileName(folder), "BDMV");
    copy = false;
    if (!FolderExists(folder)) {
        if (FileExists(folder)) {
            ShowMessage(folder + ":\nThis is a file, not a folder: nothing was written. ");
            return false;
        }
        bdmv = namedBdmv ? folder : WithTrailingSeparator(folder) + "BDMV";
        copy = true;
        return true;
    }
    const std::string disc = namedBdmv ? folder : FindInFolderNoCase(folder, "BDMV", true);
    if (disc.empty()) {
        ShowMessage(folder +
                    ":\nThis folder holds no disc (a BDMV folder with an index.bdmv): nothing was "
                    "written. Name a disc to build into, or a folder that does not exist yet to "
                    "build into a copy of the source. ");
        return false;
    }
    std::string why;
    // A disc another build is changing may lack a file for a moment: that build is named.
    if (!IsWholeDisc(disc, why)) {
        if (!ShowIfAnotherBuildWrites(disc))
            ShowMessage(disc + ":\nThis folder is not a whole disc: " + why +
                        " Nothing was written. Name a whole disc to build into, or a folder "
                        "that does not exist yet to build into a copy of the source. ");
        return false;
    }
    bdmv = disc;
    return true;
}

}  // namespace vx
