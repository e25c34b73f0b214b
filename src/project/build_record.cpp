#include "project/build_record.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/file.h"
#include "project/json_file.h"
#include "project/safe_files.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

constexpr int kRecordVersion = 1;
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

bool HoldsDisc(const std::string& bdmv) {
    return !FindInFolderNoCase(bdmv, "index.bdmv").empty();
}

}  // namespace

std::string BuildRecordPath(const std::string& bdmv) {
    return WithTrailingSeparator(PathFolder(WithoutTrailingSeparator(bdmv))) + kBuildRecordName;
}

bool ReadBuildRecord(const std::string& bdmv, SBuildRecord& record) {
    record = SBuildRecord{};
    const std::string path = BuildRecordPath(bdmv);
    if (!FileExists(path))
        return true;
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
    if (!document.is_object() || document.value("version", 0) != kRecordVersion)
        return broken("has a version this program does not read");
    try {
        if (!FromHex(document.value("index", ""), record.Index) ||
            !FromHex(document.value("movie_objects", ""), record.MovieObjects))
            return broken("holds a damaged copy of index.bdmv or MovieObject.bdmv");
        for (const Json& file : document.value("files", Json::array())) {
            const std::string name = file.get<std::string>();
            if (!IsBuildFile(name))
                return broken("names a file no build writes (" + name + ")");
            record.Files.insert(name);
        }
    } catch (const Json::exception&) {
        return broken("does not have the expected fields");
    }
    return true;
}

bool WriteBuildRecord(const std::string& bdmv, const SBuildRecord& record) {
    Json document;
    document["version"] = kRecordVersion;
    document["written_by"] = "Vexilla";
    document["index"] = ToHex(record.Index);
    document["movie_objects"] = ToHex(record.MovieObjects);
    document["files"] = Json(std::vector<std::string>(record.Files.begin(), record.Files.end()));
    const std::string text = document.dump(2) + "\n";
    return WriteImageSafely(BuildRecordPath(bdmv), std::vector<uint8_t>(text.begin(), text.end()));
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
    if (namedBdmv && HoldsDisc(folder)) {
        bdmv = folder;
        return true;
    }
    const std::string inside = FindInFolderNoCase(folder, "BDMV", true);
    if (!namedBdmv && !inside.empty() && HoldsDisc(inside)) {
        bdmv = inside;
        return true;
    }
    ShowMessage(folder +
                ":\nThis folder holds no disc (a BDMV folder with an index.bdmv): nothing was "
                "written. Name a disc to build into, or a folder that does not exist yet to "
                "build into a copy of the source. ");
    return false;
}

bool CopySourceDisc(const std::string& sourceBdmv, const std::string& destBdmv,
                    const ProgressCallback& progress) {
    const std::string source = WithoutTrailingSeparator(sourceBdmv);
    const std::string dest = WithoutTrailingSeparator(destBdmv);
    const std::string sourceRoot = PathFolder(source), destRoot = PathFolder(dest);
    std::vector<std::string> copied;
    // What a failure part-way leaves behind goes again.
    struct Undo {
        std::vector<std::string>& paths;
        bool whole = false;
        ~Undo() {
            std::error_code ignored;
            if (!whole)
                for (const std::string& path : paths) fs::remove_all(path, ignored);
        }
    } undo{copied};
    for (const char* name : {"CERTIFICATE", "AACS"}) {
        const std::string from = FindInFolderNoCase(sourceRoot, name, true);
        if (from.empty())
            continue;
        const std::string to = WithTrailingSeparator(destRoot) + PathFileName(from);
        if (FolderExists(to))
            continue;
        if (!CopyDiscFolder(from, to, progress))
            return false;
        copied.push_back(to);
    }
    if (!CopyDiscFolder(source, dest, progress))
        return false;
    copied.push_back(dest);
    // A record beside a disc that did not exist is no record of it.
    const std::string record = BuildRecordPath(source);
    if (!FileExists(record) && FileExists(BuildRecordPath(dest)) &&
        !DeleteFile(BuildRecordPath(dest))) {
        ShowMessage(BuildRecordPath(dest) +
                    ":\nThis record of another build could not be "
                    "removed. ");
        return false;
    }
    if (FileExists(record)) {
        if (CopyFileSafely(record, BuildRecordPath(dest), progress) != resultSuccess)
            return false;
        copied.push_back(BuildRecordPath(dest));
    }
    undo.whole = true;
    return true;
}

}  // namespace vx
