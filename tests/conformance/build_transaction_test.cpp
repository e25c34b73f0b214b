// A build changes a disc in one step: killed at any step it leaves the old disc or the new one,
// and the next build gives the disc a clean build gives; a build record beside another disc
// drives nothing; two builds into one disc do not mix; nothing outside the destination is
// written.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "conformance/demo_project.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "project/build_record.h"
#include "project/disc_transaction.h"
#include "project/project_file.h"
#include "project/safe_files.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::ProjectFolder;
using test::Snapshot;
using test::TakeSnapshot;

// What a player reads: every file of the BDMV folder, by its path in the root folder.
Snapshot DiscFiles(const std::string& root) {
    Snapshot files;
    if (fs::exists(root + "/BDMV"))
        for (auto& [name, data] : TakeSnapshot(root + "/BDMV"))
            files.emplace("BDMV/" + name, std::move(data));
    return files;
}

// The disc and the build record that describes it (of the record and a ".next" one a killed
// build left, the one that describes the disc), as the next build reads them.
Snapshot DiscAndRecord(const std::string& root) {
    Snapshot files = DiscFiles(root);
    for (const char* name : {"vexilla-build.json", "vexilla-build.json.next"}) {
        SBuildRecord record;
        if (FileExists(root + "/" + name) && ReadBuildRecord(root + "/BDMV", record) &&
            !record.Empty()) {
            files["record"] = ReadWholeFile(root + "/" + std::string(name));
            break;
        }
    }
    return files;
}

// The names in which two snapshots differ, for a readable failure.
std::string Differences(const Snapshot& a, const Snapshot& b) {
    std::string text;
    for (const std::string& name : test::Changed(a, b)) text += " " + name;
    return text;
}

std::vector<std::string> WorkFolders(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind(".BDMV.vexilla-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

enum class Into { copy, source, newFolder };

// Kills a build at each step that changes what lies on disk (every rename, link, copy, removal
// and exchange) into a copy of the source, into the source itself and into a new destination.
// The build runs once; just before each step, what lies on disk is what a process killed there
// leaves (each step is one system call, nothing is buffered between them), so the test takes
// it then. It must be the old disc or the new one, whole. At every step from the build record
// on, and at one in eight before (until then the build has touched nothing but its work folder:
// every kill leaves the same disc beside a work folder), the folder is copied as it lies, and
// the next build into the copy must remove what the killed one left and give the disc and
// record of a clean build, byte for byte.
void KillAtEveryStep(Into mode) {
    ProjectFolder folder;
    const std::string rootName = mode == Into::source ? "disc" : "out";
    const std::string root = folder.dir / rootName;
    if (mode == Into::copy)
        fs::copy(folder.dir / "disc", root, fs::copy_options::recursive);
    const Snapshot old = DiscFiles(root);

    struct Kill {
        size_t step;
        std::string what;
        Snapshot disc;
        std::string copy;  // the project folder with the disc as the kill left it, or empty
    };
    std::vector<Kill> kills;
    test::TempDir scratch;
    size_t calls = 0;
    bool recordWritten = false;
    auto keep = [&](const std::string& copy) {
        fs::create_directories(copy);
        for (const std::string& name : {std::string("disc"), rootName})
            if (fs::exists(folder.dir / name) && !fs::exists(copy + "/" + name))
                fs::copy(folder.dir / name, copy + "/" + name,
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directory_symlink(folder.dir / "inputs", copy + "/inputs");
    };
    CVxObject project;
    ASSERT_TRUE(folder.Load(project));
    FileFaultHook previous = SetFileFaultHook([&](FileStep kind, const std::string& path) {
        const size_t step = calls++;
        if (kind == FileStep::write || kind == FileStep::close)
            return 0;  // the file is still under its temporary name: as at its rename
        Kill kill{step, "killed at step " + std::to_string(step) + ": " + path, DiscFiles(root),
                  ""};
        recordWritten |= PathFileName(path).rfind("vexilla-build", 0) == 0;
        if (recordWritten || kills.size() % 8 == 0) {
            kill.copy = scratch / std::to_string(step);
            keep(kill.copy);
        }
        kills.push_back(std::move(kill));
        return 0;
    });
    bool built = false;
    {
        MessageCapture quiet;
        built = project.Build(root + "/BDMV");
    }
    SetFileFaultHook(previous);
    ASSERT_TRUE(built);
    const Snapshot clean = DiscFiles(root), cleanWithRecord = DiscAndRecord(root);
    ASSERT_NE(clean, old);
    ASSERT_TRUE(cleanWithRecord.count("record"));
    EXPECT_TRUE(WorkFolders(root).empty());
    EXPECT_GT(kills.size(), 40u);

    size_t rebuilt = 0;
    for (const Kill& kill : kills) {
        EXPECT_TRUE(kill.disc == old || kill.disc == clean)
            << kill.what << ": differs from the old disc in" << Differences(kill.disc, old)
            << " and from the new one in" << Differences(kill.disc, clean);
        if (kill.copy.empty())
            continue;
        CVxObject next;
        ASSERT_TRUE(LoadProjectJson(folder.document, kill.copy, next) && next.Validate())
            << kill.what;
        MessageCapture messages;
        ASSERT_TRUE(next.Build(kill.copy + "/" + rootName + "/BDMV"))
            << kill.what << ": " << test::Joined(messages.Texts());
        const std::string copyRoot = kill.copy + "/" + rootName;
        const Snapshot after = DiscAndRecord(copyRoot);
        EXPECT_TRUE(after == cleanWithRecord) << kill.what << Differences(after, cleanWithRecord);
        EXPECT_TRUE(WorkFolders(copyRoot).empty()) << kill.what;
        EXPECT_FALSE(fs::exists(copyRoot + "/vexilla-build.json.next")) << kill.what;
        ++rebuilt;
    }
    EXPECT_GT(rebuilt, 5u);
}

TEST(BuildTransaction, KilledIntoACopyLeavesTheOldOrTheNewDisc) {
    KillAtEveryStep(Into::copy);
}

TEST(BuildTransaction, KilledIntoTheSourceLeavesTheOldOrTheNewDisc) {
    KillAtEveryStep(Into::source);
}

TEST(BuildTransaction, KilledIntoANewFolderLeavesNoDiscOrTheNewOne) {
    KillAtEveryStep(Into::newFolder);
}

// A build record lies beside a disc that is not the one it describes (the folder was replaced
// by a new disc): the build warns, naming the record, and leaves every file of the new disc
// but the index and movie objects it rewrites as it was.
TEST(BuildTransaction, ARecordOfAnotherDiscDrivesNothing) {
    ProjectFolder folder;
    const std::string dest = folder.dir / "movie/BDMV";
    const std::string project = folder.ProjectFile();
    ASSERT_EQ(test::RunVexilla({"build", project, "--dest", dest}).exitCode, 0);
    ASSERT_TRUE(FileExists(folder.dir / "movie/vexilla-build.json"));

    fs::remove_all(dest);
    const std::string videos = test::VideoInputs();
    const auto made =
        test::RunVexilla({"disc", "new", dest, videos + "/movie.mkv", videos + "/surround.mp4",
                          videos + "/lossless.mkv", videos + "/movie.mkv", videos + "/movie.mkv"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Snapshot fresh = TakeSnapshot(dest);
    ASSERT_TRUE(fresh.count("STREAM/00002.m2ts"));  // a number the earlier build used

    const auto build = test::RunVexilla({"build", project, "--dest", dest});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    EXPECT_NE(build.err.find("warning: " + folder.dir / "movie/vexilla-build.json" + ": "),
              std::string::npos)
        << build.err;
    const Snapshot after = TakeSnapshot(dest);
    for (const auto& [name, data] : fresh) {
        if (name.find("index.bdmv") != std::string::npos ||
            name.find("MovieObject.bdmv") != std::string::npos)
            continue;
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_TRUE(after.at(name) == data) << name;
    }
    const auto info = test::RunVexilla({"info", dest});
    EXPECT_EQ(info.exitCode, 0) << info.err;
}

// One build at a time: a build into a disc whose lock another holds refuses, naming the holder
// and writing nothing; two builds started together end with the disc of one clean build.
TEST(BuildTransaction, TwoBuildsDoNotMix) {
    ProjectFolder folder;
    const std::string dest = folder.dir / "out/BDMV";
    const std::string root = folder.dir / "out";
    const std::string project = folder.ProjectFile();
    ASSERT_EQ(test::RunVexilla({"build", project, "--dest", dest}).exitCode, 0);
    const Snapshot clean = DiscAndRecord(root);

    {
        const int lock = ::open((root + "/" + kBuildLockName).c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        const std::string holder = "process 4242 (vexilla), since 2026-12-13 23:40:00\n";
        ASSERT_EQ(::pwrite(lock, holder.data(), holder.size(), 0), ssize_t(holder.size()));
        const auto refused = test::RunVexilla({"build", project, "--dest", dest});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("Another build is writing this disc (process 4242 (vexilla), "
                                   "since 2026-12-13 23:40:00): nothing was written."),
                  std::string::npos)
            << refused.err;
        // Caught in the middle of the other build's changes (a file renamed away for a moment),
        // the disc is not whole: the other build is named all the same.
        const std::string moved = dest + "/index.bdmv";
        ASSERT_EQ(std::rename(moved.c_str(), (moved + ".away").c_str()), 0);
        const auto midway = test::RunVexilla({"build", project, "--dest", dest});
        ASSERT_EQ(std::rename((moved + ".away").c_str(), moved.c_str()), 0);
        EXPECT_EQ(midway.exitCode, 2);
        EXPECT_NE(midway.err.find("Another build is writing this disc (process 4242 (vexilla), "
                                  "since 2026-12-13 23:40:00): nothing was written."),
                  std::string::npos)
            << midway.err;
        ::close(lock);
        EXPECT_TRUE(DiscAndRecord(root) == clean);
    }

    // Another project's build and this one's, at once, into the disc: each ends with a whole
    // disc or refuses, and the disc is the one of either clean build, never a mix.
    ProjectFolder other;
    other.document["episodes"].push_back(other.document["episodes"][0]);
    other.document["episodes"][1]["name"] = "Trailer";
    other.document["top_menu"]["buttons"][0]["episode"] = "Trailer";
    const std::string otherProject = folder.dir / "other.json";
    const std::string text = other.document.dump();
    WriteWholeFile(otherProject, std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(test::RunVexilla({"build", otherProject, "--dest", dest}).exitCode, 0);
    const Snapshot cleanOther = DiscAndRecord(root);
    ASSERT_NE(cleanOther, clean);
    auto command = [&](const std::string& file, const std::string& log) {
        return test::ShellQuote(VEXILLA_EXE) + " build " + test::ShellQuote(file) + " --dest " +
               test::ShellQuote(dest) + " >/dev/null 2>" + test::ShellQuote(log) + "; echo $? >" +
               test::ShellQuote(log + ".rc");
    };
    for (int round = 0; round < 4; ++round) {
        const std::string a = folder.dir / "a.log", b = folder.dir / "b.log";
        const std::string both =
            "(" + command(project, a) + ") & (" + command(otherProject, b) + ") & wait";
        ASSERT_EQ(std::system(both.c_str()), 0);
        int succeeded = 0;
        for (const std::string& log : {a, b}) {
            const std::string rc = test::CommandOutput("cat " + test::ShellQuote(log + ".rc"));
            const std::string err = test::CommandOutput("cat " + test::ShellQuote(log));
            if (rc == "0\n")
                ++succeeded;
            else
                EXPECT_NE(err.find("Another build is writing this disc (process "),
                          std::string::npos)
                    << "round " << round << ": " << rc << err;
        }
        EXPECT_GE(succeeded, 1) << "round " << round;
        const Snapshot after = DiscAndRecord(root);
        EXPECT_TRUE(after == clean || after == cleanOther)
            << "round " << round << ": differs from one build in" << Differences(after, clean)
            << " and from the other in" << Differences(after, cleanOther);
        EXPECT_TRUE(WorkFolders(root).empty());
    }
}

// Nothing outside the destination is written: a symbolic link planted where a stream
// information file would once have been written beside an input leaves its target as it was,
// and the inputs' folder keeps its listing and bytes. A folder of the destination that is a
// symbolic link is refused, and so is a destination inside the source.
TEST(BuildTransaction, WritesNothingOutsideTheDestination) {
    ProjectFolder folder;
    const std::string victim = folder.dir / "victim";
    WriteWholeFile(victim, {'k', 'e', 'e', 'p'});
    for (const char* input : {"commentary_deu.ac3", "episode.sup"})
        fs::create_symlink(victim, folder.dir / ("inputs/" + std::string(input) + ".dsi"));
    const Snapshot inputs = TakeSnapshot(folder.dir / "inputs");
    const std::string project = folder.ProjectFile();
    const auto build = test::RunVexilla({"build", project, "--dest", folder.dir / "out"});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    EXPECT_EQ(ReadWholeFile(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(TakeSnapshot(folder.dir / "inputs"), inputs);
    for (const char* input : {"commentary_deu.ac3", "episode.sup"})
        EXPECT_TRUE(fs::is_symlink(folder.dir / ("inputs/" + std::string(input) + ".dsi")));

    // BDMV/PLAYLIST of the destination points elsewhere.
    const std::string elsewhere = folder.dir / "elsewhere";
    fs::rename(folder.dir / "out/BDMV/PLAYLIST", elsewhere);
    fs::create_directory_symlink(elsewhere, folder.dir / "out/BDMV/PLAYLIST");
    const Snapshot outside = TakeSnapshot(elsewhere);
    const auto linked = test::RunVexilla({"build", project, "--dest", folder.dir / "out"});
    EXPECT_EQ(linked.exitCode, 2);
    EXPECT_NE(linked.err.find("out/BDMV/PLAYLIST:\nThis folder of the disc is a symbolic link"),
              std::string::npos)
        << linked.err;
    EXPECT_EQ(TakeSnapshot(elsewhere), outside);

    const auto inside =
        test::RunVexilla({"build", project, "--dest", folder.Source() + "/copy/BDMV"});
    EXPECT_EQ(inside.exitCode, 2);
    EXPECT_NE(inside.err.find("The destination lies inside the source disc"), std::string::npos)
        << inside.err;
    EXPECT_FALSE(fs::exists(folder.Source() + "/copy"));
}

// A build owns what its record proves it wrote, and nothing else. Built over the disc another
// project built, it removes that build's files (the logo's playlist of a project that had one
// included) and gives the disc a clean build gives, byte for byte. A file of the earlier build
// that was changed since is no longer that build's: it stays, and the build says so.
TEST(BuildTransaction, OverAnotherProjectsDiscItGivesItsCleanBuild) {
    ProjectFolder withLogo;
    ProjectFolder plain;  // the same project without its logo
    plain.document.erase("logo");
    const std::string a = withLogo.ProjectFile(), b = plain.ProjectFile();
    const std::string over = plain.dir / "over", clean = plain.dir / "clean";
    fs::copy(plain.dir / "disc", over, fs::copy_options::recursive);
    fs::copy(plain.dir / "disc", clean, fs::copy_options::recursive);
    ASSERT_EQ(test::RunVexilla({"build", b, "--dest", clean}).exitCode, 0);
    const auto first = test::RunVexilla({"build", a, "--dest", over});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_NE(DiscFiles(over), DiscFiles(clean));

    const auto second = test::RunVexilla({"build", b, "--dest", over});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err.find("warning: "), std::string::npos) << second.err;
    const Snapshot built = DiscAndRecord(over), expected = DiscAndRecord(clean);
    EXPECT_TRUE(built == expected) << "differs in" << Differences(built, expected);

    ASSERT_EQ(test::RunVexilla({"build", a, "--dest", over}).exitCode, 0);
    const Snapshot withA = DiscFiles(over);
    const auto changed = std::find_if(withA.begin(), withA.end(), [&](const auto& file) {
        return file.first.rfind("BDMV/BACKUP/PLAYLIST/", 0) == 0 &&
               (!expected.count(file.first) || expected.at(file.first) != file.second);
    });
    ASSERT_NE(changed, withA.end());
    std::vector<uint8_t> edited = changed->second;
    edited.push_back(0);
    WriteWholeFile(over + "/" + changed->first, edited);
    const auto third = test::RunVexilla({"build", b, "--dest", over});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_NE(third.err.find("warning: " + over + "/" + changed->first +
                             ": an earlier build wrote this file, but it has changed since: it "
                             "is no longer that build's, and this build keeps it."),
              std::string::npos)
        << third.err;
    EXPECT_EQ(ReadWholeFile(over + "/" + changed->first), edited);
}

// Files a user keeps inside the disc's BDMV folder, whatever their names look like, are no
// build's: they stay as they are, take no clip or playlist number, and each is named in a
// warning. What a disc cannot hold (a FIFO) is refused, not dropped from the new disc.
TEST(BuildTransaction, UsersFilesInTheDiscStayAndAreNamed) {
    ProjectFolder folder;
    const std::string dest = folder.dir / "out/BDMV";
    const std::string project = folder.ProjectFile();
    ASSERT_EQ(test::RunVexilla({"build", project, "--dest", dest}).exitCode, 0);
    const Snapshot clean = DiscFiles(folder.dir / "out");
    const std::vector<std::string> users = {"index.bdmv.backup",
                                            "index.bdmv.master",
                                            "Top Menu.ig",
                                            "notes.txt",
                                            "STREAM/00001.m2ts.master",
                                            "CLIPINF/00007.clpi.a1B2c3",
                                            "PLAYLIST/00009.mpls.q0W9e8"};
    Snapshot expected = clean;
    for (const std::string& name : users) {
        const std::vector<uint8_t> bytes(name.begin(), name.end());
        WriteWholeFile(dest + "/" + name, bytes);
        expected["BDMV/" + name] = bytes;
    }

    const auto build = test::RunVexilla({"build", project, "--dest", dest});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    const Snapshot after = DiscFiles(folder.dir / "out");
    EXPECT_TRUE(after == expected) << Differences(after, expected);
    for (const std::string& name : users)
        EXPECT_NE(build.err.find("warning: " + dest + "/" + name +
                                 ": this file is none of a disc's; the build keeps it as it is."),
                  std::string::npos)
            << name << "\n"
            << build.err;

    ASSERT_EQ(::mkfifo((dest + "/pipe").c_str(), 0644), 0);
    const auto fifo = test::RunVexilla({"build", project, "--dest", dest});
    EXPECT_EQ(fifo.exitCode, 2);
    EXPECT_NE(fifo.err.find("/pipe:\nThis is a FIFO (named pipe), which a disc does not hold"),
              std::string::npos)
        << fifo.err;
    EXPECT_TRUE(fs::is_fifo(dest + "/pipe"));
    EXPECT_TRUE(WorkFolders(folder.dir / "out").empty());
}

// A build that fails into a destination that did not exist leaves none of the folders it made
// on the way there.
TEST(BuildTransaction, AFailedBuildIntoANewFolderLeavesNoFolder) {
    ProjectFolder folder;
    CVxObject project;
    ASSERT_TRUE(folder.Load(project));
    for (const FileStep failing : {FileStep::copy, FileStep::rename, FileStep::exchange}) {
        SCOPED_TRACE(int(failing));
        FileFaultHook previous = SetFileFaultHook(
            [&](FileStep kind, const std::string&) { return kind == failing ? ENOSPC : 0; });
        MessageCapture messages;
        EXPECT_FALSE(project.Build(folder.dir / "new/deeper/BDMV"));
        SetFileFaultHook(previous);
        EXPECT_FALSE(fs::exists(folder.dir / "new"));
        EXPECT_FALSE(messages.Texts().empty());
    }
}

}  // namespace
}  // namespace vx
