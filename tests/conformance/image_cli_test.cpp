// vexilla image as a user runs it, build and disc new with --iso, and images as sources; each
// image judged as libbluray (a real player library), 7-Zip and udfinfo read it, and against the
// folder the same command writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "conformance/demo_project.h"
#include "image/image_readers.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::RunVexilla;

// The titles of a disc as libbluray lists them: playlist, duration and clips of each, in the
// order of their playlists (libbluray lists them in the order the file system gives).
std::vector<std::string> Titles(BLURAY* bd) {
    std::vector<std::string> titles;
    const uint32_t count = bd_get_titles(bd, TITLES_ALL, 0);
    for (uint32_t t = 0; t < count; ++t) {
        test::TitleInfo info(bd_get_title_info(bd, t, 0));
        if (!info)
            continue;
        std::string title = std::to_string(info->playlist) + " " + std::to_string(info->duration);
        for (uint32_t c = 0; c < info->clip_count; ++c)
            title += std::string(" ") + info->clips[c].clip_id;
        titles.push_back(title);
    }
    std::sort(titles.begin(), titles.end());
    return titles;
}

TEST(ImageCommand, LibblurayPlaysTheImageAsTheFolder) {
    test::TempDir dir;
    fs::copy(test::Fixture("disc-avc1080p24-ac3"), dir / "Movie", fs::copy_options::recursive);
    const std::string image = dir / "movie.iso";
    const auto run = RunVexilla({"image", dir / "Movie/BDMV", "-o", image});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("label: Movie\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("size: " + std::to_string(fs::file_size(image)) + " bytes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("fits: BD-25 BD-50 BD-66 BD-100\n"), std::string::npos) << run.out;

    test::Bluray folder = test::OpenDisc(dir / "Movie");
    test::Bluray opened = test::OpenDisc(image);
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(opened, nullptr);
    const std::vector<std::string> titles = Titles(folder.get());
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(Titles(opened.get()), titles);
    // The stream data read through the image equals the folder's.
    EXPECT_EQ(test::ReadPlaylistToEnd(opened.get(), 0), test::ReadPlaylistToEnd(folder.get(), 0));
    EXPECT_GT(test::ReadPlaylistToEnd(opened.get(), 0), 0);
}

// What vexilla info says of a disc, without the line that names where it lies.
Json InfoOf(const std::string& disc) {
    const auto run = RunVexilla({"info", disc, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Json info = Json::parse(run.out, nullptr, false);
    if (info.is_object())
        info.erase("bdmv");
    return info;
}

// Every file 7-Zip extracts from the image is the folder's file, byte for byte, and no file of
// the folder is missing.
void ExpectSameFiles(const std::string& image, const std::string& folder,
                     const std::string& scratch) {
    const std::string sevenZip = test::SevenZip();
    ASSERT_FALSE(sevenZip.empty());
    ASSERT_NE(test::Output(sevenZip + " x -y -o" + test::Quote(scratch) + " " + test::Quote(image)),
              "");
    test::ExpectSameTree(folder, scratch);
}

// The names in folder that start with a dot: what a run left beside its output.
std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.')
            names.push_back(entry.path().filename());
    return names;
}

// build --iso on the demo project: the image alone (built in a folder of its own that goes), or
// beside a folder that is kept; each image is the folder build byte for byte, udfinfo reads
// revision 2.50 and the source's name, info and libbluray see the folder's disc.
TEST(ImageCommand, BuildWritesTheDiscAsAnImage) {
    test::ProjectFolder demo;
    const std::string project = demo.ProjectFile();
    test::TempDir dir;
    auto run = RunVexilla({"build", project, "--dest", dir / "folder"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    run = RunVexilla({"build", project, "--iso", dir / "only.iso"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("label: disc\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fits: BD-25"), std::string::npos) << run.out;
    EXPECT_EQ(Hidden(dir.Path()), std::vector<std::string>{});
    ExpectSameFiles(dir / "only.iso", dir / "folder", dir / "x");
    const auto udf = test::UdfInfo(dir / "only.iso");
    EXPECT_EQ(udf.at("udfrev"), "2.50");
    EXPECT_EQ(udf.at("label"), "disc");
    EXPECT_EQ(InfoOf(dir / "only.iso"), InfoOf(dir / "folder"));
    test::Bluray folder = test::OpenDisc(dir / "folder");
    test::Bluray image = test::OpenDisc(dir / "only.iso");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_GE(Titles(folder.get()).size(), 3u);
    EXPECT_EQ(Titles(image.get()), Titles(folder.get()));

    // A folder named is made for the image and goes, unless kept; the label is the option's.
    run = RunVexilla({"build", project, "--dest", dir / "made/Movie", "--iso", dir / "made.iso",
                      "--label", "Holiday"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir / "made"));
    EXPECT_EQ(test::UdfInfo(dir / "made.iso").at("label"), "Holiday");
    run = RunVexilla(
        {"build", project, "--dest", dir / "kept", "--iso", dir / "kept.iso", "--keep-folder"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectSameFiles(dir / "kept.iso", dir / "kept", dir / "y");

    // An image inside the disc's folder, or no destination at all, is refused before building.
    run = RunVexilla({"build", project, "--dest", dir / "in", "--iso", dir / "in/x.iso"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("may not lie inside"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "in"));
    EXPECT_EQ(RunVexilla({"build", project}).exitCode, 2);
}

// An image is a source as its folder is: info shows the same disc; a project whose source is the
// image builds the disc the folder builds; the image is only read, and the folder it was
// unpacked into goes. A damaged image is refused with a reason.
TEST(ImageCommand, AnImageIsASourceAsItsFolderIs) {
    test::ProjectFolder demo;
    test::TempDir dir;
    test::TempDir temporary;
    const test::ScopedEnv tmp("TMPDIR", temporary.Path());
    const std::string image = demo.dir / "disc.iso";
    ASSERT_EQ(RunVexilla({"image", demo.dir / "disc", "-o", image}).exitCode, 0);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    EXPECT_EQ(InfoOf(image), InfoOf(demo.Source()));

    auto run = RunVexilla({"build", demo.ProjectFile(), "--dest", dir / "from-folder"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    demo.document["source"] = "disc.iso";
    run = RunVexilla({"build", demo.ProjectFile(), "--dest", dir / "from-image"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    test::ExpectSameTree(dir / "from-folder", dir / "from-image");
    EXPECT_EQ(ReadWholeFile(image), before);
    EXPECT_TRUE(fs::is_empty(temporary.Path()));

    std::vector<uint8_t> cut = before;
    cut.resize(cut.size() / 8);
    WriteWholeFileAtomic(dir / "cut.iso", cut);
    run = RunVexilla({"info", dir / "cut.iso"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cut.iso:\n"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(temporary.Path()));
}

// disc new --iso from a video file: the image of the disc folder, which goes unless kept.
TEST(ImageCommand, DiscNewWritesTheDiscAsAnImage) {
    const std::string movie = test::VideoInputs() + "/movie.mkv";
    test::TempDir dir;
    auto run = RunVexilla(
        {"disc", "new", dir / "Kept", movie, "--iso", dir / "kept.iso", "--keep-folder"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectSameFiles(dir / "kept.iso", dir / "Kept", dir / "x");
    EXPECT_EQ(test::UdfInfo(dir / "kept.iso").at("label"), "Kept");
    EXPECT_EQ(InfoOf(dir / "kept.iso"), InfoOf(dir / "Kept"));
    test::Bluray image = test::OpenDisc(dir / "kept.iso");
    ASSERT_NE(image, nullptr);
    const auto titles = Titles(image.get());
    ASSERT_FALSE(titles.empty());
    EXPECT_GT(test::ReadPlaylistToEnd(image.get(), std::stoi(titles[0])), 0);

    run = RunVexilla({"disc", "new", dir / "Gone", movie, "--iso", dir / "gone.iso"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir / "Gone"));
    EXPECT_EQ(test::UdfInfo(dir / "gone.iso").at("label"), "Gone");
}

// The vexilla program started with args and stopped, alive, at its first write past limit bytes
// into any file: the kernel refuses the write and sends SIGXFSZ, and the process stops as the
// signal is delivered (it is traced), before it runs another instruction of its own. Its process
// id, or -1 when it ended before.
pid_t StartVexillaStoppedAt(uint64_t limit, const std::vector<std::string>& args) {
    std::string exe = VEXILLA_EXE;
    std::vector<std::string> words = args;
    std::vector<char*> argv = {exe.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const rlimit size = {rlim_t(limit), rlim_t(limit)};
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::setrlimit(RLIMIT_FSIZE, &size) == 0 &&
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0)
            ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    // The first stop is the exec's; other signals go on to the program.
    for (int status = 0; ::waitpid(child, &status, 0) == child && WIFSTOPPED(status);) {
        const int signal = WSTOPSIG(status);
        if (signal == SIGXFSZ)
            return child;
        if (signal == SIGTRAP)
            ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL);
        ::ptrace(PTRACE_CONT, child, nullptr, signal == SIGTRAP ? 0 : signal);
    }
    return -1;
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A run killed (SIGKILL) while it writes the image leaves its work file beside the image, its
// name recorded in the image's lock file. While the run lives, another run into the image is
// refused with its process named; once it is dead, the next run removes what it left and writes
// the image whole, as a run that was never stopped writes it. Files of the user's whose names
// look like temporaries stay.
TEST(ImageCommand, AKilledRunLeavesWhatTheNextRunRemoves) {
    test::TempDir dir;
    fs::copy(test::Fixture("disc-avc1080p24-ac3"), dir / "Movie", fs::copy_options::recursive);
    fs::create_directories(dir / "out");
    const std::string image = dir / "out/movie.iso";
    const std::set<std::string> users = {"movie.iso.abc123", ".movie.iso.vexilla-part-abc123"};
    for (const std::string& name : users) test::WriteFile(dir / "out/" + name, {'u'});

    // Inside the stream file, which the image holds from 768 KiB on.
    constexpr uint64_t kWritten = 1 << 20;
    const pid_t run = StartVexillaStoppedAt(kWritten, {"image", dir / "Movie", "-o", image});
    ASSERT_GT(run, 0);
    const auto busy = RunVexilla({"image", dir / "Movie", "-o", image});
    int status = 0;
    ::kill(run, SIGKILL);
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(busy.exitCode, 2);
    EXPECT_NE(busy.err.find("another run (process " + std::to_string(run) + ") is writing it"),
              std::string::npos)
        << busy.err;

    std::set<std::string> left = NamesIn(dir / "out");
    EXPECT_EQ(left.erase(".movie.iso.vexilla-lock"), 1u);
    std::vector<std::string> work;
    std::set_difference(left.begin(), left.end(), users.begin(), users.end(),
                        std::back_inserter(work));
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0].rfind(".movie.iso.vexilla-part-", 0), 0u) << work[0];
    EXPECT_EQ(fs::file_size(dir / "out/" + work[0]), kWritten);

    const auto again = RunVexilla({"image", dir / "Movie", "-o", image});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    std::set<std::string> expected = users;
    expected.insert("movie.iso");
    EXPECT_EQ(NamesIn(dir / "out"), expected);
    for (const std::string& name : users)
        EXPECT_EQ(ReadWholeFile(dir / "out/" + name), std::vector<uint8_t>{'u'});
    ASSERT_EQ(RunVexilla({"image", dir / "Movie", "-o", dir / "whole.iso"}).exitCode, 0);
    EXPECT_TRUE(ReadWholeFile(image) == ReadWholeFile(dir / "whole.iso"));
}

// What is no disc, and an output that is no file (a FIFO here), are refused with exit code 2;
// the FIFO stays one.
TEST(ImageCommand, RefusesWhatCannotBeImagedWithExitCodeTwo) {
    test::TempDir dir;
    fs::create_directories(dir / "empty");
    auto run = RunVexilla({"image", dir / "empty", "-o", dir / "x.iso", "--label", "X"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("neither a BDMV folder nor a folder holding one"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "x.iso"));
    EXPECT_EQ(RunVexilla({"image", dir / "empty"}).exitCode, 2);  // no -o

    fs::create_directories(dir / "disc/BDMV");
    test::WriteFile(dir / "disc/BDMV/index.bdmv", {'I', 'N', 'D', 'X'});
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    run = RunVexilla({"image", dir / "disc", "-o", dir / "fifo"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(dir / "fifo" + ": this is a FIFO (named pipe), not a regular file"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

}  // namespace
}  // namespace vx
