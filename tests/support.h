#pragma once
// Small helpers shared by the test binaries.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/messages.h"

namespace vx::test {

// A fresh, empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An environment variable set to value while the object lives, then as it was (or unset).
// Child processes started meanwhile inherit it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string saved_;
    bool hadValue_ = false;
};

std::vector<uint8_t> Hex(const std::string& text);     // "21 81 00" -> bytes
std::string ToHex(const std::vector<uint8_t>& bytes);  // bytes -> "21 81 00"
std::string Fixture(const std::string& relative);      // path inside tests/fixtures
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);

// A field of a database file that counts the bytes of a block: where it stands and its width in
// bytes (1, 2 or 4, big-endian).
struct LengthField {
    size_t at;
    int width;
};
// The file with bytes inserted at offset at: each length field of the blocks that enclose the
// new bytes grows by their count, and each 4-byte start address (at the offsets given) that
// points at or behind at moves with the bytes behind them.
std::vector<uint8_t> InsertBytes(std::vector<uint8_t> file, size_t at,
                                 const std::vector<uint8_t>& bytes,
                                 const std::vector<LengthField>& enclosing,
                                 const std::vector<size_t>& addresses);

// What a shell command prints on stdout, or "" when it fails; with stderr, both (2>&1).
std::string CommandOutput(const std::string& command, bool withStderr = false);
// A path as one shell word.
std::string ShellQuote(const std::string& text);
// A top-down 32-bit BMP of one colour, opaque, or with a transparent one-pixel frame.
std::vector<uint8_t> SolidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b,
                              bool transparentFrame = false);
// ffmpeg's frame-by-frame checksums of every stream of a file (framecrc: stream, dts, pts,
// duration, size, crc), without its header lines.
std::string FrameCrc(const std::string& path);

// Every file under a folder by its path relative to it, with its bytes.
using Snapshot = std::map<std::string, std::vector<uint8_t>>;
Snapshot TakeSnapshot(const std::string& folder);
// The names that differ between two snapshots: added, removed or changed.
std::set<std::string> Changed(const Snapshot& before, const Snapshot& after);

// A whole run of an operation that writes files, recorded: every writing step of its
// temporary files (the step and the path relative to base) and the status of every progress
// report, in order.
struct SRecordedRun {
    std::vector<std::pair<FileStep, std::string>> steps;
    std::vector<int> progress;
};
SRecordedRun RecordRun(const std::string& base,
                       const std::function<void(const ProgressCallback&)>& operation);

// While it lives, the index-th writing step (counted from its construction) fails with error.
class FailingStep {
public:
    FailingStep(size_t index, int error);
    ~FailingStep();
    FailingStep(const FailingStep&) = delete;
    FailingStep& operator=(const FailingStep&) = delete;

private:
    size_t calls_ = 0;
    FileFaultHook previous_;
};

// A progress callback that asks to stop at its report number stop (from 0).
class CancelAt {
public:
    explicit CancelAt(int stop) : stop_(stop) {}
    ProgressCallback Callback() { return {&CancelAt::OnReport, this}; }
    // The reports received so far.
    int Reports() const { return calls_; }
    // From the stop on, every report asks to stop, as a user's cancel does (a report whose
    // answer an operation does not take, a title's, would else let it go on).
    CancelAt& FromThenOn() {
        sticky_ = true;
        return *this;
    }

private:
    static bool OnReport(void* context, const ProgressRecord& record);
    int calls_ = 0;
    int stop_;
    bool sticky_ = false;
};

// After a failed or cancelled operation: every file under folder is as it was in before or as
// a good run wrote it in good (nothing half written, no temporary file left), and none of
// before is gone. Then the files not in before are removed, for the next run.
void ExpectWholeThenReset(const std::string& folder, const Snapshot& before, const Snapshot& good,
                          const std::string& what);

// Makes folder (which must not exist) a source disc whose playlist 00001 plays two audio and two
// subtitle streams (tools/make_two_track_disc.sh, with the command line); throws on failure.
void MakeTwoTrackDisc(const std::string& folder);
// The folder of the example project docs/examples/demo-project.json: the two-track disc as
// disc/BDMV and the inputs the example names in inputs/.
void MakeDemoProjectFolder(const TempDir& dir);
// The example project document.
std::string DemoProjectPath();
// The folder NAME in the build folder that tools/SCRIPT fills with inputs made by ffmpeg, made
// once (when LASTFILE, the last the script writes, is missing) and shared by the tests.
std::string ScriptInputs(const std::string& script, const std::string& name,
                         const std::string& lastFile);
// The folder of the video files tools/make_video_inputs.sh makes (movie.mkv, surround.mp4,
// lossless.mkv, hevc.mkv, tracks.mkv), made once in the build folder and shared by the tests.
std::string VideoInputs();
// The shell command that makes output: seconds of ffmpeg's testsrc2 at 1280x720 and 23.976
// frames/s as H.264 (x264 ultrafast, 4:2:0, a key picture every gop pictures), with more inputs
// after testsrc2 (input 0) and more output options: "ffmpeg ... output".
std::string TestFilmCommand(const std::string& output, int seconds, int gop,
                            const std::string& moreInputs = {},
                            const std::string& moreOptions = {});

}  // namespace vx::test
