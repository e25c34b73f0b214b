/*
 * Builds the paths of BDMV database and stream files from a folder and a file number written as
 * five zero-padded digits, and also purges a folder and joins open-dialog filters.
 */
#include "foundation/paths.h"

#include <algorithm>
#include <cstdio>

#include "foundation/file.h"

namespace vx {
namespace {

using namespace bdmv_names;

// Five digits fit every number up to kMaxFileNumber, so the names keep their fixed width.
bool ValidNumber(int n) {
    return n >= 0 && n <= kMaxFileNumber;
}

// For example 3 and "clpi" give "00003.clpi"; sixteen characters hold five digits, the dot and the
// extension.
std::string Numbered(int n, const char* ext) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d.%s", n, ext);
    return text;
}

// folder/[BACKUP/]sub/name
bool InSubFolder(const std::string& folder, const char* sub, bool backup, const std::string& name,
                 std::string& out) {
    if (folder.empty())
        return false;
    std::string path = WithTrailingSeparator(folder);
    // With backup, "/d/BDMV" and clip 3 give "/d/BDMV/BACKUP/CLIPINF/00003.clpi".
    if (backup)
        path += std::string(kBackup) + "/";
    out = path + sub + "/" + name;
    return true;
}

bool TopLevel(const std::string& folder, const char* base, bool backup, std::string& out) {
    if (folder.empty())
        return false;
    std::string path = WithTrailingSeparator(folder);
    if (backup)
        path += std::string(kBackup) + "/";
    // For example IndexPath gives "/d/BDMV/index.bdmv".
    out = path + base + "." + kExtBdmv;
    return true;
}

}  // namespace

// No range check is made here: 123456 gives "123456".
std::string FileNumber(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", number);
    return text;
}

bool ClipInfoPath(const std::string& folder, int clip, bool backup, std::string& out) {
    if (!ValidNumber(clip))
        return false;
    return InSubFolder(folder, kClipInf, backup, Numbered(clip, kExtClpi), out);
}

bool PlaylistPath(const std::string& folder, int playlist, bool backup, std::string& out) {
    if (playlist == -1)
        return InSubFolder(folder, kPlaylist, backup, std::string("*.") + kExtMpls, out);
    if (!ValidNumber(playlist))
        return false;
    return InSubFolder(folder, kPlaylist, backup, Numbered(playlist, kExtMpls), out);
}

bool StreamPath(const std::string& folder, int clip, std::string& out) {
    if (!ValidNumber(clip))
        return false;
    // The stream path has no BACKUP form, so backup is always false.
    return InSubFolder(folder, kStream, false, Numbered(clip, kExtM2ts), out);
}

bool IndexPath(const std::string& folder, bool backup, std::string& out) {
    return TopLevel(folder, kIndex, backup, out);
}

bool MovieObjectPath(const std::string& folder, bool backup, std::string& out) {
    return TopLevel(folder, kMovieObject, backup, out);
}

bool SoundPath(const std::string& folder, std::string& out) {
    // Gives "AUXDATA/Sound.bdmv" under the folder.
    return InSubFolder(folder, kAuxData, false, std::string(kSound) + "." + kExtBdmv, out);
}

void PurgeFolder(const std::string& folder, const std::vector<std::string>& keepFiles,
                 const std::vector<std::string>& keepFolders) {
    std::string base = WithTrailingSeparator(folder);
    auto listed = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const FolderEntry& entry : EnumerateFolder(base + "*.*")) {
        if (entry.name == "." || entry.name == "..")
            continue;
        // A folder entry is looked up in keepFolders and a file in keepFiles, so one name can be
        // kept as the one kind and not the other.
        if (listed(entry.isFolder ? keepFolders : keepFiles, entry.name))
            continue;
        // The result is ignored: whatever cannot be deleted stays, and the loop goes on.
        DeleteFile(base + entry.name);  // leaves folders and undeletable files in place
    }
}

void AppendFilter(std::string& filter, const std::string& pattern) {
    if (!filter.empty())
        filter += ';';
    filter += pattern;
}

// Gives "*.wav;*.ac3;*.sup".
std::string CombinedTrackFilter() {
    std::string filter = kAudioTrackFilter;
    AppendFilter(filter, kSubtitleTrackFilter);
    return filter;
}

}  // namespace vx
