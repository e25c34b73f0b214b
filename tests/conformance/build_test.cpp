// The build of a whole project (menus, logo, an episode) into a copy of the source disc and
// into the source itself: the files it writes are exactly the new ones plus index.bdmv and
// MovieObject.bdmv, every stream file passes the checker, and a build that fails or is
// cancelled part-way leaves every file whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "bdmv/json.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "project/project_file.h"
#include "project/safe_files.h"
#include "psd/psd_builder.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Changed;
using test::Snapshot;
using test::TakeSnapshot;

// The demo project's folder: the source disc as disc/BDMV and its inputs.
struct ProjectFolder {
    test::TempDir dir;
    Json document;

    ProjectFolder() {
        test::MakeDemoProjectFolder(dir);
        document = Json::parse(ReadWholeFile(test::DemoProjectPath()));
    }
    std::string Source() const { return dir / "disc/BDMV"; }

    bool Load(CVxObject& project) const {
        return LoadProjectJson(document, dir.Path(), project) && project.Validate();
    }
};

// The files a build of the demo project writes into a disc whose numbers end at 00000.
const std::set<std::string> kWritten = {
    "BDMV/STREAM/00001.m2ts",
    "BDMV/CLIPINF/00001.clpi",
    "BDMV/BACKUP/CLIPINF/00001.clpi",
    "BDMV/PLAYLIST/00001.mpls",
    "BDMV/BACKUP/PLAYLIST/00001.mpls",  // logo
    "BDMV/STREAM/00002.m2ts",
    "BDMV/CLIPINF/00002.clpi",
    "BDMV/BACKUP/CLIPINF/00002.clpi",
    "BDMV/PLAYLIST/00002.mpls",
    "BDMV/BACKUP/PLAYLIST/00002.mpls",  // top menu
    "BDMV/STREAM/00003.m2ts",
    "BDMV/CLIPINF/00003.clpi",
    "BDMV/BACKUP/CLIPINF/00003.clpi",  // its background video
    "BDMV/STREAM/00004.m2ts",
    "BDMV/CLIPINF/00004.clpi",
    "BDMV/BACKUP/CLIPINF/00004.clpi",
    "BDMV/PLAYLIST/00003.mpls",
    "BDMV/BACKUP/PLAYLIST/00003.mpls",  // popup menu
    "BDMV/STREAM/00005.m2ts",
    "BDMV/CLIPINF/00005.clpi",
    "BDMV/BACKUP/CLIPINF/00005.clpi",
    "BDMV/PLAYLIST/00004.mpls",
    "BDMV/BACKUP/PLAYLIST/00004.mpls",  // the episode
    "BDMV/index.bdmv",
    "BDMV/BACKUP/index.bdmv",
    "BDMV/MovieObject.bdmv",
    "BDMV/BACKUP/MovieObject.bdmv",
};

TEST(ProjectBuild, PrintsTheImportWarningsAndBuildsAnyway) {
    // A popup menu of the film's size whose one button's selected state has two layers.
    using test::SolidLayer;
    test::PsdFile psd;
    psd.width = 1920, psd.height = 1080;
    psd.layers = {test::Group(
        "IG:Menu",
        {test::Group(
            "DS:Main",
            {test::Group(
                "P:Main",
                {test::Group(
                    "BOG:g",
                    {test::Group("B:Play",
                                 {SolidLayer("N:n", 100, 900, 120, 40, 40, 60, 200),
                                  SolidLayer("S:1", 100, 900, 120, 40, 250, 220, 0),
                                  SolidLayer("S:2", 100, 900, 120, 40, 250, 200, 0)})})})})})};
    ProjectFolder folder;
    test::WriteFile(folder.dir / "animated.psd", test::BuildPsd(psd));
    folder.document["popup_menu"]["psd"] = folder.dir / "animated.psd";
    folder.document["popup_menu"].erase("buttons");
    const std::string projectFile = folder.dir / "project.json";
    const std::string text = folder.document.dump();
    WriteWholeFile(projectFile, std::vector<uint8_t>(text.begin(), text.end()));
    const auto build = test::RunVexilla({"build", projectFile, "--dest", folder.dir / "out/BDMV"});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    EXPECT_NE(build.err.find("warning: Popup Menu: the selected state of button \"Play\" has 2 "
                             "layers, which play one after the other as an animation\n"),
              std::string::npos)
        << build.err;
}

TEST(ProjectBuild, IntoACopyAndIntoTheSourceWritesOnlyItsOwnFiles) {
    for (const bool intoSource : {false, true}) {
        SCOPED_TRACE(intoSource ? "into the source folder" : "into a copy");
        ProjectFolder folder;
        const std::string dest = intoSource ? folder.Source() : folder.dir / "out/BDMV";
        const Snapshot source = TakeSnapshot(folder.dir / "disc");
        const Snapshot inputs = TakeSnapshot(folder.dir / "inputs");

        // The command line: a destination that does not exist becomes a copy of the source.
        const std::string projectFile = folder.dir / "project.json";
        const std::string text = folder.document.dump();
        WriteWholeFile(projectFile, std::vector<uint8_t>(text.begin(), text.end()));
        const auto build = test::RunVexilla({"build", projectFile, "--dest", dest});
        ASSERT_EQ(build.exitCode, 0) << build.err;

        const Snapshot built = TakeSnapshot(fs::path(dest).parent_path().string());
        EXPECT_EQ(Changed(source, built), kWritten);
        if (!intoSource) {
            EXPECT_EQ(Changed(source, TakeSnapshot(folder.dir / "disc")), std::set<std::string>{});
        }
        // Analysis leaves stream information files beside the elementary streams; nothing
        // else of the inputs changes.
        std::set<std::string> inputChanges = Changed(inputs, TakeSnapshot(folder.dir / "inputs"));
        EXPECT_EQ(inputChanges,
                  (std::set<std::string>{"commentary_deu.ac3.dsi", "episode.sup.dsi"}));

        for (const char* clip : {"00001", "00002", "00003", "00004", "00005"}) {
            const auto verify = test::RunVexilla({"verify", dest + "/STREAM/" + clip + ".m2ts",
                                                  "--clpi", dest + "/CLIPINF/" + clip + ".clpi"});
            EXPECT_EQ(verify.exitCode, 0) << verify.out;
        }
    }
}

TEST(ProjectBuild, UnreferencedClipsAndAnEmptyTopMenuAreLeftAlone) {
    ProjectFolder folder;
    // Clip 00007 is on the disc but no playlist plays it; the top menu has no PSD.
    for (const char* sub : {"/STREAM/00007.m2ts", "/CLIPINF/00007.clpi"})
        fs::copy_file(
            folder.Source() + (sub[1] == 'S' ? "/STREAM/00000.m2ts" : "/CLIPINF/00000.clpi"),
            folder.Source() + sub);
    folder.document["top_menu"].erase("psd");
    folder.document["top_menu"]["buttons"] = Json::array();
    const Snapshot before = TakeSnapshot(folder.Source());
    CVxObject project;
    ASSERT_TRUE(folder.Load(project));
    EXPECT_TRUE(project.TopMenu->HasNoButtons());
    ASSERT_TRUE(project.Build(folder.Source()));
    EXPECT_EQ(project.TopMenu->GraphicsClipNumber, -1);
    const Snapshot after = TakeSnapshot(folder.Source());
    for (const char* kept : {"STREAM/00007.m2ts", "CLIPINF/00007.clpi", "STREAM/00000.m2ts",
                             "CLIPINF/00000.clpi", "PLAYLIST/00000.mpls"})
        EXPECT_TRUE(after.at(kept) == before.at(kept)) << kept;
    // The numbers go past 00007: logo 1, background 2, popup 3, episode 4.
    for (const char* made : {"STREAM/00003.m2ts", "STREAM/00004.m2ts"})
        EXPECT_EQ(after.count(made), 1u) << made;
    EXPECT_EQ(after.count("STREAM/00008.m2ts"), 0u);
}

TEST(ProjectBuild, FailedOrCancelledBuildLeavesEveryFileWhole) {
    ProjectFolder folder;
    const std::string dest = folder.dir / "out/BDMV";
    ASSERT_TRUE(CopyDiscFolder(folder.Source(), dest));
    const Snapshot empty = TakeSnapshot(dest);

    // A whole build, counting the writing steps and the progress calls.
    test::SRecordedRun run;
    Snapshot good;
    {
        ProjectFolder reference;
        const std::string refDest = reference.dir / "out/BDMV";
        ASSERT_TRUE(CopyDiscFolder(reference.Source(), refDest));
        CVxObject project;
        ASSERT_TRUE(reference.Load(project));
        run = test::RecordRun(refDest, [&](const ProgressCallback& progress) {
            EXPECT_TRUE(project.Build(refDest, progress));
        });
        good = TakeSnapshot(refDest);
    }
    const auto& steps = run.steps;
    const auto& progressCalls = run.progress;
    std::set<std::string> renamed;
    for (const auto& [step, path] : steps)
        if (step == FileStep::rename && path.find(".ig") == std::string::npos)
            renamed.insert("BDMV/" + path);
    EXPECT_EQ(renamed, kWritten);

    // One project serves every build: a build assigns its numbers and makes its programs afresh.
    CVxObject project;
    ASSERT_TRUE(folder.Load(project));
    std::set<std::pair<FileStep, std::string>> tried;
    for (size_t index = 0; index < steps.size(); ++index) {
        if (!tried.insert(steps[index]).second)
            continue;
        const std::string what =
            "failing step " + std::to_string(index) + " of " + steps[index].second;
        MessageCapture messages;
        {
            test::FailingStep failing(index, EIO);
            EXPECT_FALSE(project.Build(dest)) << what;
        }
        ASSERT_FALSE(messages.Texts().empty()) << what;
        EXPECT_NE(messages.Texts().back().find("Input/output error"), std::string::npos)
            << what << ": " << messages.Texts().back();
        test::ExpectWholeThenReset(dest, empty, good, what);
    }

    int cancelled = 0;
    for (int stop = 0; stop < int(progressCalls.size()); ++stop) {
        if (progressCalls[size_t(stop)] != ProgressRecord::percent)
            continue;
        test::CancelAt cancel(stop);
        MessageCapture messages;
        EXPECT_FALSE(project.Build(dest, cancel.Callback())) << "cancel at call " << stop;
        ++cancelled;
        test::ExpectWholeThenReset(dest, empty, good, "cancel at call " + std::to_string(stop));
    }
    EXPECT_GT(cancelled, 5);
}

}  // namespace
}  // namespace vx
