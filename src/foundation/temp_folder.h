#pragma once
// A folder made for one piece of work (a conversion's intermediate files, a disc put together
// before it is renamed into place), removed with everything in it when its owner goes.
//
// A process that is killed leaves its folder behind. A folder made with Lock() is held by an
// advisory lock (flock on the folder itself) as long as its owner lives, so that a later run can
// tell such a leftover from a folder another run is still filling: RemoveStale removes only the
// folders whose lock it can take.

#include <functional>
#include <string>

namespace vx {

class CTemporaryFolder {
public:
    CTemporaryFolder() = default;
    ~CTemporaryFolder();
    CTemporaryFolder(const CTemporaryFolder&) = delete;
    CTemporaryFolder& operator=(const CTemporaryFolder&) = delete;

    // Makes (once) a new folder in parent (made first when missing) named prefix followed by six
    // characters no other folder there has; false with the message shown when it can't.
    bool MakeIn(const std::string& parent, const std::string& prefix);
    // Takes the folder's lock until the object goes; false with the message shown when it can't.
    bool Lock();
    // MakeIn and Lock as one: the folder is locked before anything is put in it, and a folder
    // RemoveStale took away before it was locked is made anew.
    bool MakeLockedIn(const std::string& parent, const std::string& prefix);
    // Gives the folder the mode mkdir gives a new folder (0777 less the umask) in place of
    // mkdtemp's 0700: for a folder that becomes the user's when it is renamed into place.
    bool SetModeAsMade();
    // The folder made, "" before.
    const std::string& Path() const { return path_; }
    // The folder is not removed (it was renamed into place, or is wanted).
    void Keep() { keep_ = true; }

    // Removes every folder in parent named prefix and six characters that a process no longer
    // running left: one whose lock can be taken (beforeRemoving, when given, is called with its
    // path first, the lock held). An empty one goes too: a run that made it and had not yet
    // locked it makes another (MakeLockedIn). Returns how many were removed.
    static int RemoveStale(const std::string& parent, const std::string& prefix,
                           const std::function<void(const std::string&)>& beforeRemoving = {});

private:
    std::string path_;
    bool keep_ = false;
    int lock_ = -1;  // the folder opened and flock'ed
};

}  // namespace vx
