#pragma once
// A build changes a disc in one step, as its readers see it.
//
// A disc is many files that must agree: index.bdmv names movie objects, movie objects name
// playlists, playlists name clips. Rewriting them one by one in place leaves, at every instant
// between the first rename and the last, a disc that names what it lacks; a process killed there
// (or a second build writing beside it) leaves a disc that no player opens. So a build never
// writes into the disc. It writes into a work folder beside the BDMV folder (".BDMV.vexilla-*"
// in the disc's root folder) that starts as a copy of the disc: every file hard-linked where the
// file system allows (the build never writes into an existing file: a file it changes is written
// anew and renamed over the link), copied where it does not. When the work folder is whole the
// two folders are exchanged in one rename (renameat2 with RENAME_EXCHANGE), and the old disc,
// now under the work folder's name, is removed. A process killed at any instant leaves the old
// disc or the new one, plus a hidden folder that the next build removes.
//
// The disc's root folder also holds the build lock (".vexilla-build.lock", held with flock for
// the whole build, naming its holder) and the build record (see build_record.h).

#include <string>
#include <vector>

#include "foundation/made_folders.h"
#include "foundation/messages.h"
#include "foundation/temp_folder.h"

namespace vx {

inline constexpr const char* kBuildLockName = ".vexilla-build.lock";

// Whether another build holds the lock of destBdmv's disc, with the message naming it shown
// when it does: what a disc in the middle of another build's changes is found to be.
bool ShowIfAnotherBuildWrites(const std::string& destBdmv);

class CDiscTransaction {
public:
    CDiscTransaction() = default;
    // Without a Commit the work folder is removed and the disc stays as it was.
    ~CDiscTransaction();
    CDiscTransaction(const CDiscTransaction&) = delete;
    CDiscTransaction& operator=(const CDiscTransaction&) = delete;

    // Takes the lock of destBdmv's disc (refused, naming the holder, while another build holds
    // it), removes what killed builds left in its root folder, and makes the work folder: a copy
    // of destBdmv, or of sourceBdmv when destBdmv does not exist yet. False with the message
    // shown, or when cancelled.
    bool Begin(const std::string& destBdmv, const std::string& sourceBdmv,
               const ProgressCallback& progress = {});
    // The BDMV folder the build writes into.
    const std::string& WorkBdmv() const { return work_.Path(); }
    // The destination did not exist: the work folder is a copy of the source disc.
    bool CopiesSource() const { return copiesSource_; }

    // Puts the work folder in place of the disc (and recordImage in place of the disc's build
    // record, see build_record.h), then removes the old disc. False with the message shown; the
    // disc is then the old one, whole. True once the new disc is in place, with a warning when
    // what follows (the record's rename, the old disc's removal) failed: the next build
    // finishes it.
    bool Commit(const std::vector<uint8_t>& recordImage, std::string& warning);

private:
    bool Lock(const std::string& root);
    bool TidyUp();
    bool CopyBesideFolders(const ProgressCallback& progress);

    // The folders Begin put beside a new disc (CERTIFICATE, AACS), removed again when the build
    // does not commit.
    struct SBeside {
        std::vector<std::string> folders;
        bool committed = false;
        ~SBeside();
    };

    int lockFd_ = -1;
    std::string lockPath_;
    std::string dest_;    // the BDMV folder, without a trailing separator
    std::string source_;  // the source's BDMV folder, without a trailing separator
    std::string root_;    // the folder that holds dest_
    bool copiesSource_ = false;
    // Declared before work_, so that they go after the work folder (and the lock).
    CMadeFolders madeFolders_;
    SBeside beside_;
    CTemporaryFolder work_;
};

// The files of a BDMV folder that are none of a disc's (relative to it, in name order): beside
// index.bdmv and MovieObject.bdmv, a file in STREAM, CLIPINF or PLAYLIST (or their BACKUP
// copies) that is not a numbered stream file, clip information or playlist ("notes.txt",
// "00001.m2ts.master", "Top Menu.ig"). A build keeps them as they are; it names them so that
// the user knows they go with the disc. The folders a disc keeps for its players (AUXDATA, META,
// BDJO, JAR) are the disc's own whatever they hold.
std::vector<std::string> ForeignDiscFiles(const std::string& bdmv);

// Whether bdmv is a whole disc: index.bdmv and MovieObject.bdmv read as such, at least one
// playlist, and every clip its playlists name has its clip information and stream file. Else
// false with why (a sentence naming what is missing).
bool IsWholeDisc(const std::string& bdmv, std::string& why);

}  // namespace vx
