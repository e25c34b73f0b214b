#pragma once
// How the build writes into a destination folder without damaging anything it does not own:
// every file appears under its final name only when whole (written under a temporary name in
// the same folder, then renamed), every write, close, copy and rename is checked, and no file
// that is an input of the operation is ever opened for writing (compared by file identity, not
// by the spelling of its path). Each failure shows the path and the system's description and
// is reported as a failure.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/messages.h"

namespace vx {

// Writes a file image; false with the failure shown.
bool WriteImageSafely(const std::string& path, const std::vector<uint8_t>& image);

// Copies a file (nothing to do when both paths name the same file), reporting percentages to
// progress. Returns 0, 1 when cancelled, 2 with the failure shown.
int CopyFileSafely(const std::string& from, const std::string& to,
                   const ProgressCallback& progress = {});

// True when output names one of the inputs, with a message saying that the input would be
// overwritten.
bool WouldOverwriteInput(const std::string& output, const std::vector<std::string>& inputs);

// Makes to (which must not exist) a copy of the BDMV folder from: stream files hard-linked when
// both lie on one file system (the build never writes into an existing file, it renames new
// ones into place), everything else copied. False with the failure shown (or when cancelled);
// then to is removed again.
bool CopyDiscFolder(const std::string& from, const std::string& to,
                    const ProgressCallback& progress = {});

// Renames from to to (a file or folder put in place); false with the path and the system's
// description shown.
bool RenameSafely(const std::string& from, const std::string& to);

// Removes files an operation wrote before it failed (their names were this operation's own).
void RemoveWrittenFiles(const std::vector<std::string>& paths);

}  // namespace vx
