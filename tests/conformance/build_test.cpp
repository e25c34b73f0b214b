// The build of a whole project (menus, logo, an episode) into a copy of the source disc and
// into the source itself: the files it writes are exactly the new ones plus index.bdmv and
// MovieObject.bdmv, every stream file passes the checker, and a build that fails or is
// cancelled part-way leaves every file whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "bdmv/json.h"
#include "conformance/command.h"
#include "conformance/demo_project.h"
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
using test::ProjectFolder;
using test::Snapshot;
using test::TakeSnapshot;

// The files a build of the demo project writes into a disc whose numbers end at 00001, and the
// record it leaves beside BDMV.
const std::set<std::string> kWritten = {
    "BDMV/STREAM/00002.m2ts",
    "BDMV/CLIPINF/00002.clpi",
    "BDMV/BACKUP/CLIPINF/00002.clpi",
    "BDMV/PLAYLIST/00002.mpls",
    "BDMV/BACKUP/PLAYLIST/00002.mpls",  // logo
    "BDMV/STREAM/00003.m2ts",
    "BDMV/CLIPINF/00003.clpi",
    "BDMV/BACKUP/CLIPINF/00003.clpi",
    "BDMV/PLAYLIST/00003.mpls",
    "BDMV/BACKUP/PLAYLIST/00003.mpls",  // top menu
    "BDMV/STREAM/00004.m2ts",
    "BDMV/CLIPINF/00004.clpi",
    "BDMV/BACKUP/CLIPINF/00004.clpi",  // its background video
    "BDMV/STREAM/00005.m2ts",
    "BDMV/CLIPINF/00005.clpi",
    "BDMV/BACKUP/CLIPINF/00005.clpi",
    "BDMV/PLAYLIST/00004.mpls",
    "BDMV/BACKUP/PLAYLIST/00004.mpls",  // popup menu
    "BDMV/STREAM/00006.m2ts",
    "BDMV/CLIPINF/00006.clpi",
    "BDMV/BACKUP/CLIPINF/00006.clpi",
    "BDMV/PLAYLIST/00005.mpls",
    "BDMV/BACKUP/PLAYLIST/00005.mpls",  // the episode
    "BDMV/index.bdmv",
    "BDMV/BACKUP/index.bdmv",
    "BDMV/MovieObject.bdmv",
    "BDMV/BACKUP/MovieObject.bdmv",
    "vexilla-build.json",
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
        // Nothing of the inputs changes (their analysis goes to the user's cache).
        EXPECT_EQ(Changed(inputs, TakeSnapshot(folder.dir / "inputs")), std::set<std::string>{});

        for (const char* clip : {"00002", "00003", "00004", "00005", "00006"}) {
            const auto verify = test::RunVexilla({"verify", dest + "/STREAM/" + clip + ".m2ts",
                                                  "--clpi", dest + "/CLIPINF/" + clip + ".clpi"});
            EXPECT_EQ(verify.exitCode, 0) << verify.out;
        }
    }
}

TEST(ProjectBuild, UnreferencedClipsAreLeftAlone) {
    ProjectFolder folder;
    // Clip 00004 is on the disc but no playlist plays it.
    for (const char* sub : {"/STREAM/00004.m2ts", "/CLIPINF/00004.clpi"})
        fs::copy_file(
            folder.Source() + (sub[1] == 'S' ? "/STREAM/00000.m2ts" : "/CLIPINF/00000.clpi"),
            folder.Source() + sub);
    const Snapshot before = TakeSnapshot(folder.Source());
    CVxObject project;
    ASSERT_TRUE(folder.Load(project));
    ASSERT_TRUE(project.Build(folder.Source()));
    const Snapshot after = TakeSnapshot(folder.Source());
    for (const char* kept : {"STREAM/00004.m2ts", "CLIPINF/00004.clpi", "STREAM/00000.m2ts",
                             "CLIPINF/00000.clpi", "PLAYLIST/00000.mpls"})
        EXPECT_TRUE(after.at(kept) == before.at(kept)) << kept;
    // The numbers go past 00004: logo 2, top menu 3, background 5, popup 6, episode 7.
    EXPECT_EQ(project.TopMenu->Background.OutputClipNumber(), 5);
    EXPECT_EQ(after.count("STREAM/00007.m2ts"), 1u);
    EXPECT_EQ(after.count("STREAM/00008.m2ts"), 0u);
}

// A build replaces the one before it in the same disc: the same project gives the same bytes,
// a changed one leaves none of the earlier build's files behind, and the disc opens again as
// the source it was before the first build.
TEST(ProjectBuild, RebuildsReplaceTheEarlierBuild) {
    for (const bool intoSource : {false, true}) {
        SCOPED_TRACE(intoSource ? "into the source folder" : "into a copy");
        ProjectFolder folder;
        const std::string dest = intoSource ? folder.Source() : folder.dir / "out/BDMV";
        const std::string root = fs::path(dest).parent_path().string();
        const std::string projectFile = folder.dir / "project.json";
        auto build = [&] {
            const std::string text = folder.document.dump();
            WriteWholeFile(projectFile, std::vector<uint8_t>(text.begin(), text.end()));
            const auto run = test::RunVexilla({"build", projectFile, "--dest", dest});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            return TakeSnapshot(root);
        };
        const Snapshot first = build();
        const Snapshot second = build();
        EXPECT_EQ(Changed(first, second), std::set<std::string>{});
        EXPECT_EQ(first.size(), second.size());

        // Another episode and a changed button: the new behaviour, no file of the first build
        // that the second does not write.
        folder.document["episodes"].push_back(folder.document["episodes"][0]);
        folder.document["episodes"][1]["name"] = "Trailer";
        folder.document["top_menu"]["buttons"][0]["episode"] = "Trailer";
        const Snapshot third = build();
        CVxObject reopened;
        ASSERT_TRUE(reopened.Open(dest));
        EXPECT_EQ(reopened.Playlists->GetCount(), 2);  // the source's own 00000 and 00001
        EXPECT_EQ(reopened.Index->Titles.GetCount(), 1);
        // Two titles are added to the source's one, no more.
        const auto info = test::RunVexilla({"info", "--json", dest});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        // First play, top menu, the source's title and the two episodes.
        EXPECT_EQ(Json::parse(info.out)["titles"].size(), 5u) << info.out;
        std::set<std::string> added;
        for (const auto& [name, data] : third)
            if (!first.count(name))
                added.insert(name);
        EXPECT_EQ(added, (std::set<std::string>{"BDMV/STREAM/00007.m2ts", "BDMV/CLIPINF/00007.clpi",
                                                "BDMV/BACKUP/CLIPINF/00007.clpi",
                                                "BDMV/PLAYLIST/00006.mpls",
                                                "BDMV/BACKUP/PLAYLIST/00006.mpls"}));
        for (const auto& [name, data] : first) EXPECT_EQ(third.count(name), 1u) << name;
    }
}

// --dest names the BDMV folder or the folder that holds it; a folder that exists must hold a
// disc, one that does not becomes a copy of the source with what a disc holds beside BDMV.
TEST(ProjectBuild, DestinationRules) {
    ProjectFolder folder;
    fs::create_directories(folder.dir / "disc/CERTIFICATE");
    WriteWholeFile(folder.dir / "disc/CERTIFICATE/id.bdmv", {'B', 'D', 'I', 'D'});
    fs::create_directories(folder.dir / "empty");
    fs::create_directories(folder.dir / "empty-bdmv/BDMV");
    // A copy killed after index.bdmv, MovieObject.bdmv and the playlists, before the clips.
    fs::create_directories(folder.dir / "half/BDMV");
    for (const char* part : {"index.bdmv", "MovieObject.bdmv", "PLAYLIST"})
        fs::copy(folder.Source() + "/" + part, folder.dir / "half/BDMV/" + part,
                 fs::copy_options::recursive);
    WriteWholeFile(folder.dir / "a-file", {1});
    const std::string projectFile = folder.dir / "project.json";
    const std::string text = folder.document.dump();
    WriteWholeFile(projectFile, std::vector<uint8_t>(text.begin(), text.end()));
    struct Case {
        const char* what;
        std::string dest;
        std::string builtInto;  // the BDMV folder built, or empty when refused
    };
    const Case cases[] = {
        {"a new folder named BDMV", folder.dir / "copy/BDMV", folder.dir / "copy/BDMV"},
        {"the disc folder that holds it, built again", folder.dir / "copy",
         folder.dir / "copy/BDMV"},
        {"a new folder of another name holds the new BDMV", folder.dir / "root",
         folder.dir / "root/BDMV"},
        {"an existing empty folder", folder.dir / "empty", ""},
        {"an existing BDMV folder without a disc", folder.dir / "empty-bdmv/BDMV", ""},
        {"half a copy of a disc", folder.dir / "half/BDMV", ""},
        {"a file", folder.dir / "a-file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot before = TakeSnapshot(folder.dir.Path());
        const auto run = test::RunVexilla({"build", projectFile, "--dest", c.dest});
        if (c.builtInto.empty()) {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_NE(run.err.find(c.dest + ":\n"), std::string::npos) << run.err;
            EXPECT_EQ(Changed(before, TakeSnapshot(folder.dir.Path())), std::set<std::string>{});
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        CVxObject built;
        EXPECT_TRUE(built.Open(c.builtInto));
        const std::string root = fs::path(c.builtInto).parent_path().string();
        EXPECT_TRUE(FileExists(root + "/CERTIFICATE/id.bdmv"));
        EXPECT_TRUE(FileExists(root + "/vexilla-build.json"));
    }
}

// A stream file from outside a disc (ffmpeg's m2ts: no SIT, its own PCR cadence) as the logo is
// judged before it is copied, multiplexed again because it breaks rules, and the build says so;
// every stream file of the built disc then passes the checker.
TEST(ProjectBuild, AForeignStreamFileIsJudgedBeforeItIsCopied) {
    ProjectFolder folder;
    const std::string logo = folder.dir / "inputs/ffmpeg-logo.m2ts";
    const std::string make =
        "ffmpeg -v error -f lavfi -i testsrc=size=1920x1080:rate=24000/1001 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast -profile:v high "
        "-level 4.1 -pix_fmt yuv420p -c:a ac3 -b:a 192k -f mpegts -mpegts_m2ts_mode 1 " +
        test::ShellQuote(logo);
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_NE(test::RunVexilla({"verify", logo}).exitCode, 0);  // what makes the case
    folder.document["logo"] = {{"files", Json::array({"inputs/ffmpeg-logo.m2ts"})}};
    const std::string projectFile = folder.dir / "project.json";
    const std::string text = folder.document.dump();
    WriteWholeFile(projectFile, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string dest = folder.dir / "out/BDMV";
    const auto build = test::RunVexilla({"build", projectFile, "--dest", dest});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    EXPECT_NE(build.err.find("warning: " + logo + ": the stream file breaks the rules"),
              std::string::npos)
        << build.err;
    const Snapshot source = TakeSnapshot(folder.Source());
    for (const auto& [name, data] : TakeSnapshot(dest)) {
        if (name.rfind("STREAM/", 0) != 0 || source.count(name))
            continue;
        const std::string clip = dest + "/CLIPINF/" + name.substr(7, 5) + ".clpi";
        const auto verify = test::RunVexilla({"verify", dest + "/" + name, "--clpi", clip});
        EXPECT_EQ(verify.exitCode, 0) << name << "\n" << verify.out;
    }
}

// A build that fails at any step (a full disk, a failing one) or is cancelled leaves the disc
// as it was, file for file, and nothing of its work beside it.
TEST(ProjectBuild, FailedOrCancelledBuildLeavesTheDiscAsItWas) {
    ProjectFolder folder;
    const std::string dest = folder.dir / "out/BDMV";
    ASSERT_TRUE(CopyDiscFolder(folder.Source(), dest));
    const Snapshot before = TakeSnapshot(folder.dir / "out");

    // A whole build, counting the writing steps and the progress calls.
    test::SRecordedRun run;
    {
        ProjectFolder reference;
        const std::string refDest = reference.dir / "out/BDMV";
        ASSERT_TRUE(CopyDiscFolder(reference.Source(), refDest));
        CVxObject project;
        ASSERT_TRUE(reference.Load(project));
        run = test::RecordRun(reference.dir / "out", [&](const ProgressCallback& progress) {
            EXPECT_TRUE(project.Build(refDest, progress));
        });
    }
    // The files renamed into place: those of the work folder, which then takes the disc's
    // place, and the build record.
    std::set<std::string> renamed;
    for (const auto& [step, path] : run.steps) {
        if (step != FileStep::rename || path.find(".ig") != std::string::npos)
            continue;
        const size_t slash = path.find('/');
        renamed.insert(path.rfind(".BDMV.vexilla-", 0) == 0 ? "BDMV" + path.substr(slash) : path);
    }
    std::set<std::string> expected = kWritten;
    expected.insert("vexilla-build.json.next");
    EXPECT_EQ(renamed, expected);

    const size_t exchange =
        size_t(std::find_if(run.steps.begin(), run.steps.end(),
                            [](const auto& step) { return step.first == FileStep::exchange; }) -
               run.steps.begin());
    ASSERT_LT(exchange, run.steps.size());

    // One project serves every build: a build assigns its numbers and makes its programs afresh.
    CVxObject project;
    ASSERT_TRUE(folder.Load(project));
    std::set<std::pair<FileStep, std::string>> tried;
    for (size_t index = 0; index < run.steps.size(); ++index) {
        if (!tried.insert(run.steps[index]).second)
            continue;
        const std::string what =
            "failing step " + std::to_string(index) + " of " + run.steps[index].second;
        MessageCapture messages;
        bool built = false;
        {
            test::FailingStep failing(index, EIO);
            built = project.Build(dest);
        }
        if (index > exchange) {
            // The new disc is in place: what fails after is tidying, which the next build
            // finishes; the build says so and succeeds.
            EXPECT_TRUE(built) << what;
            ASSERT_FALSE(project.Warnings.empty()) << what;
            EXPECT_NE(project.Warnings.back().find("Input/output error"), std::string::npos)
                << what << ": " << project.Warnings.back();
            fs::remove_all(folder.dir / "out");
            ASSERT_TRUE(CopyDiscFolder(folder.Source(), dest));
            continue;
        }
        EXPECT_FALSE(built) << what;
        ASSERT_FALSE(messages.Texts().empty()) << what;
        EXPECT_NE(messages.Texts().back().find("Input/output error"), std::string::npos)
            << what << ": " << messages.Texts().back();
        EXPECT_EQ(TakeSnapshot(folder.dir / "out"), before) << what;
    }

    int cancelled = 0;
    for (int stop = 0; stop < int(run.progress.size()); ++stop) {
        if (run.progress[size_t(stop)] != ProgressRecord::percent)
            continue;
        test::CancelAt cancel(stop);
        MessageCapture messages;
        EXPECT_FALSE(project.Build(dest, cancel.Callback())) << "cancel at call " << stop;
        ++cancelled;
        EXPECT_EQ(TakeSnapshot(folder.dir / "out"), before) << "cancel at call " << stop;
    }
    EXPECT_GT(cancelled, 5);
}

}  // namespace
}  // namespace vx
