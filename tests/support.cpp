/*
 * Helpers shared by the tests: temporary folders and environment variables that undo themselves on
 * destruction, hex conversion, writing and editing fixture bytes, running shell commands and
 * ffmpeg, building small BMP images, snapshots of folder contents for before-and-after checks, and
 * hooks on the file layer that record or fail its steps. ScopedEnv, RecordRun and FailingStep swap
 * process-wide state (an environment variable, the file fault hook) and put the earlier state back
 * when they finish, so nested uses must end in reverse order.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "demo_inputs.h"

namespace vx::test {

TempDir::TempDir() {
    // mkdtemp replaces XXXXXX in place and creates a folder with a unique name; failure throws, so
    // no test runs without its folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexilla-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // Remembers whether the variable existed, so the destructor can unset one that did not instead
    // of leaving it set.
    if (const char* old = std::getenv(name_.c_str())) {
        saved_ = old;
        hadValue_ = true;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadValue_)
        ::setenv(name_.c_str(), saved_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    int nibbles = 0, value = 0;
    // Any character that is not a hex digit is skipped, so spaces and separators are free. Digits
    // pair up into bytes in order and a trailing lone digit is dropped: "4a 0F" gives {0x4A,
    // 0x0F}.
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            continue;
        value = value * 16 + d;
        if (++nibbles == 2) {
            out.push_back(uint8_t(value));
            nibbles = value = 0;
        }
    }
    return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Uppercase, with a space before every byte but the first: {7, 0xEF} gives "07 EF".
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

std::string Fixture(const std::string& relative) {
    return std::string(VX_FIXTURES) + "/" + relative;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> InsertBytes(std::vector<uint8_t> file, size_t at,
                                 const std::vector<uint8_t>& bytes,
                                 const std::vector<LengthField>& enclosing,
                                 const std::vector<size_t>& addresses) {
    auto read = [&file](size_t field, int width) {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i) value = (value << 8) | file.at(field + size_t(i));
        return value;
    };
    auto grow = [&](size_t field, int width) {
        uint32_t value = read(field, width) + uint32_t(bytes.size());
        for (int i = width - 1; i >= 0; --i, value >>= 8)
            file.at(field + size_t(i)) = uint8_t(value);
    };
    for (const LengthField& length : enclosing) grow(length.at, length.width);
    for (size_t address : addresses)
        if (read(address, 4) >= at)
            grow(address, 4);
    file.insert(file.begin() + long(at), bytes.begin(), bytes.end());
    return file;
}

std::string CommandOutput(const std::string& command, bool withStderr) {
    std::string text;
    FILE* pipe = ::popen((command + (withStderr ? " 2>&1" : "")).c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // A command that fails yields empty text, unless stderr was requested, in which case its
    // output is kept for the caller to check.
    if (::pclose(pipe) != 0 && !withStderr)
        text.clear();
    return text;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen), so the text passes to the
    // shell as one word.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<uint8_t> SolidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b,
                              bool transparentFrame) {
    std::vector<uint8_t> out = {'B', 'M'};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    const uint32_t pixels = uint32_t(w * h * 4);
    // 54 header bytes (14 file, 40 info); the negative height stores rows top-down, and each pixel
    // is 4 bytes in blue, green, red, alpha order.
    le32(54 + pixels), le32(0), le32(54);
    le32(40), le32(uint32_t(w)), le32(uint32_t(-h)), le16(1), le16(32), le32(0), le32(pixels);
    le32(0), le32(0), le32(0), le32(0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With transparentFrame, pixels on the outer edge get alpha 0; all others are opaque.
            const bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            out.insert(out.end(), {b, g, r, uint8_t(transparentFrame && frame ? 0 : 255)});
        }
    return out;
}

std::string FrameCrc(const std::string& path) {
    const std::string all = CommandOutput("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                          " -map 0 -c copy -f framecrc -");
    std::string frames;
    size_t at = 0;
    // Lines starting with '#' are dropped and the per-frame lines kept with their newlines, so the
    // result compares frames only.
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        if (all[at] != '#')
            frames += all.substr(at, end - at + 1);
        at = end + 1;
    }
    return frames;
}

Snapshot TakeSnapshot(const std::string& folder) {
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Keys are paths relative to the folder; only regular files are recorded, with their full
        // contents.
        files[std::filesystem::relative(entry.path(), folder).string()] =
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Names that were added, changed or removed between the two snapshots.
std::set<std::string> Changed(const Snapshot& before, const Snapshot& after) {
    std::set<std::string> names;
    for (const auto& [name, data] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != data)
            names.insert(name);
    }
    for (const auto& [name, data] : before)
        if (after.count(name) == 0)
            names.insert(name);
    return names;
}

SRecordedRun RecordRun(const std::string& base,
                       const std::function<void(const ProgressCallback&)>& operation) {
    SRecordedRun run;
    // The hook returns 0 for every step, so nothing fails; it only records each step with its path
    // relative to base.
    FileFaultHook previous = SetFileFaultHook([&](FileStep step, const std::string& path) {
        run.steps.emplace_back(step, std::filesystem::relative(path, base).string());
        return 0;
    });
    ProgressCallback recording{
        [](void* progress, const ProgressRecord& record) {
            static_cast<std::vector<int>*>(progress)->push_back(record.status);
            return true;
        },
        &run.progress};
    operation(recording);
    SetFileFaultHook(previous);
    return run;
}

FailingStep::FailingStep(size_t index, int error) {
    // calls_ counts every file step while the object lives; only the step at the zero-based index
    // gets the error.
    previous_ = SetFileFaultHook([this, index, error](FileStep, const std::string&) {
        return calls_++ == index ? error : 0;
    });
}

FailingStep::~FailingStep() {
    SetFileFaultHook(previous_);
}

bool CancelAt::OnReport(void* context, const ProgressRecord&) {
    auto* self = static_cast<CancelAt*>(context);
    const int call = self->calls_++;
    // When sticky, every report from number stop_ on returns false; otherwise only report stop_
    // (zero-based) does.
    return self->sticky_ ? call < self->stop_ : call != self->stop_;
}

// Every file present now must match either its old bytes or the good build's, and no old file may
// be gone; files the run added are then deleted, so the next check starts from the old set of
// names.
void ExpectWholeThenReset(const std::string& folder, const Snapshot& before, const Snapshot& good,
                          const std::string& what) {
    const Snapshot after = TakeSnapshot(folder);
    for (const auto& [name, data] : after) {
        auto old = before.find(name);
        auto built = good.find(name);
        EXPECT_TRUE((old != before.end() && old->second == data) ||
                    (built != good.end() && built->second == data))
            << what << ": " << name;
    }
    for (const auto& [name, data] : before)
        EXPECT_EQ(after.count(name), 1u) << what << ": " << name;
    for (const auto& [name, data] : after)
        if (before.count(name) == 0)
            std::filesystem::remove(std::filesystem::path(folder) / name);
}

void MakeTwoTrackDisc(const std::string& folder) {
    const std::string tool = std::string(VX_FIXTURES) + "/../../tools/make_two_track_disc.sh";
    const std::string command =
        ShellQuote(tool) + " " + ShellQuote(VEXILLA_EXE) + " " + ShellQuote(folder) + " >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void MakeDemoProjectFolder(const TempDir& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "inputs");
    MakeTwoTrackDisc(dir / "disc");
    for (const auto& [from, to] : kDemoInputs)
        fs::copy_file(Fixture(from), dir / (std::string("inputs/") + to));
}

std::string DemoProjectPath() {
    return std::string(VX_FIXTURES) + "/../../docs/examples/demo-project.json";
}

std::string ScriptInputs(const std::string& script, const std::string& name,
                         const std::string& lastFile) {
    const std::string folder = std::string(VX_BINARY_DIR) + "/" + name;
    // A folder that already holds the last file is reused without running the script.
    if (std::filesystem::exists(folder + "/" + lastFile))
        return folder;
    // The process id keeps concurrent test processes building in separate folders.
    const std::string building = folder + ".new-" + std::to_string(getpid());
    const std::string path = std::string(VX_FIXTURES) + "/../../tools/" + script;
    const std::string made =
        CommandOutput(ShellQuote(path) + " " + ShellQuote(building) + " && echo made", true);
    EXPECT_EQ(made, "made\n");
    std::error_code error;
    // Another test process may have been first; a folder an older script made lacks the last
    // file and is replaced.
    std::filesystem::rename(building, folder, error);
    // The rename fails if the folder already exists; it is kept when it holds the last file and
    // replaced otherwise.
    if (error && !std::filesystem::exists(folder + "/" + lastFile)) {
        std::filesystem::remove_all(folder, error);
        std::filesystem::rename(building, folder, error);
    }
    // Clears the build folder when it was not moved into place.
    std::filesystem::remove_all(building, error);
    return folder;
}

std::string VideoInputs() {
    return ScriptInputs("make_video_inputs.sh", "video-inputs", "tracks.mkv");
}

std::string TestFilmCommand(const std::string& output, int seconds, int gop,
                            const std::string& moreInputs, const std::string& moreOptions) {
    // Only builds the command line; the caller runs it.
    return "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=24000/1001:d=" +
           std::to_string(seconds) + " " + moreInputs + " -c:v libx264 -preset ultrafast -g " +
           std::to_string(gop) + " -pix_fmt yuv420p " + moreOptions + " " + ShellQuote(output);
}

}  // namespace vx::test
