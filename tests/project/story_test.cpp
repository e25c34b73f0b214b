// Stories: which files a story takes and how (clip information found or not, a clip of the
// source disc), the refusals with their texts, the track checks and removing files again.

#include "project/story.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "bdmv/clpi.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Copies the fixture disc's BDMV folder into the given folder and returns its path with a trailing
// slash, so callers can append "STREAM/00000.m2ts" or "CLIPINF/00000.clpi" directly.
std::string CopyDisc(const std::string& folder) {
    const std::string bdmv = folder + "/BDMV";
    fs::copy(test::Fixture("disc-avc1080p24-ac3/BDMV"), bdmv, fs::copy_options::recursive);
    return bdmv + "/";
}

// Rewrites a clip information file through a change of its record.
template <class Change>
void ChangeClip(const std::string& path, Change change) {
    // The file is parsed, changed and rebuilt in full; if parsing fails, the ASSERT leaves only
    // this helper and the file stays as it was, while the failure is still recorded for the test.
    const std::vector<uint8_t> data = ReadWholeFile(path);
    CLPI clip;
    ASSERT_GT(clip.Parse(data.data(), data.size()), 0);
    change(clip);
    std::vector<uint8_t> image;
    clip.Build(&image);
    WriteWholeFile(path, image);
}

// fs::copy_file fails on an existing target, so each name can be used once per folder.
std::string Copied(const test::TempDir& dir, const std::string& fixture, const std::string& name) {
    fs::copy_file(test::Fixture(fixture), dir / name);
    return dir / name;
}

// All cases share one copied disc, and the second case's prepare changes its clip information for
// good, so the first case must run before it; the third case uses a different file and is not
// affected by that change.
TEST(StoryFiles, StreamFilesWithAndWithoutClipInformation) {
    test::TempDir dir;
    const std::string bdmv = CopyDisc(dir.Path());
    const std::string stream = bdmv + "STREAM/00000.m2ts";
    const std::string other = Copied(dir, "mux/avc_ac3.m2ts", "episode.m2ts");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string path;
        bool withClipInfo;
        int pids;
    };
    const std::vector<Case> cases = {
        {"a clip of a BDMV folder with its clip information", [] {}, stream, true, 2},
        {"clip information that counts one source packet less is not its own",
         [&] {
             // With the packet count one short, the clip information no longer fits the stream,
             // and the case expects AddFile to take the stream without it while still finding both
             // tracks from the stream itself.
             ChangeClip(bdmv + "CLIPINF/00000.clpi",
                        [](CLPI& c) { c.ClipInfo.NumberOfSourcePackets -= 1; });
         },
         stream, false, 2},
        {"a stream outside a BDMV/STREAM folder: its program map", [] {}, other, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        CStoryObject story;
        MessageCapture messages;
        // An empty source disc path, so no added clip can count as the source disc's own and
        // ExistingClip is expected to stay false.
        const std::string noSource;
        ASSERT_TRUE(story.AddFile(c.path, true, {}, &noSource));
        EXPECT_TRUE(messages.Texts().empty());
        EXPECT_EQ(story.StreamPath, c.path);
        EXPECT_EQ(!story.ClipInfoPath.empty(), c.withClipInfo);
        EXPECT_EQ(story.ClipInfo != nullptr, c.withClipInfo);
        ASSERT_EQ(int(story.TrackList.size()), c.pids);
        for (const SStoryTrack& track : story.TrackList) {
            EXPECT_TRUE(track.FromTransportStream);
            EXPECT_TRUE(track.Checked);
            // Each track comes from the stream, and its output PID is expected to equal the source
            // PID of the rip track it wraps.
            EXPECT_EQ(track.OutputPid, static_cast<SRipTrack*>(track.Track)->SourcePid);
        }
        EXPECT_FALSE(story.ExistingClip);
        EXPECT_TRUE(story.IsWholeStream());
    }
}

TEST(StoryFiles, RefusalsShowTheirTextAndChangeNothing) {
    test::TempDir dir;
    const std::string bdmv = CopyDisc(dir.Path());
    const std::string stream = bdmv + "STREAM/00000.m2ts";
    // A menu clip (application type 5) of its own BDMV folder.
    fs::copy_file(stream, bdmv + "STREAM/00007.m2ts");
    fs::copy_file(bdmv + "CLIPINF/00000.clpi", bdmv + "CLIPINF/00007.clpi");
    ChangeClip(bdmv + "CLIPINF/00007.clpi", [](CLPI& c) { c.ClipInfo.ApplicationType = 5; });
    const std::string ac3 = Copied(dir, "es/a_stereo192.ac3", "a.ac3");
    const std::string other = Copied(dir, "mux/avc_ac3.m2ts", "episode.m2ts");

    // Every refusal below is tried against a story that already holds the AC-3 file (one track)
    // and the disc stream (two tracks).
    CStoryObject story;
    story.SetName("Episode#0");
    ASSERT_TRUE(story.AddFile(ac3, true));
    ASSERT_TRUE(story.AddFile(stream, true));
    struct Case {
        std::string path;
        std::string message;
    };
    // The already added a.ac3 with its extension in capitals; the expected text treats it as the
    // file already added, even though its spelling differs.
    std::string upper = ac3;
    upper.replace(upper.size() - 3, 3, "AC3");
    const Case cases[] = {
        {upper, "\"" + upper + "\"\r\n has been added! "},
        {other, "Can not add more than one m2ts file! "},
        {dir / "missing.ac3", ""},  // the analysis says why
    };
    // For each refusal, the test checks that some message appears and that the story's files and
    // three tracks stay exactly as before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MessageCapture messages;
        EXPECT_FALSE(story.AddFile(c.path, true));
        ASSERT_FALSE(messages.Texts().empty());
        if (!c.message.empty()) {
            EXPECT_EQ(messages.Texts()[0], c.message);
        }
        EXPECT_EQ(story.Files, (std::vector<std::string>{ac3, stream}));
        EXPECT_EQ(story.TrackList.size(), 3u);
    }
    // An empty path is refused too; its message is not checked here.
    EXPECT_FALSE(story.AddFile("", true));

    // A fresh story, so the menu clip's refusal cannot come from the one-stream-file rule; it must
    // come from its application type.
    CStoryObject menu;
    MessageCapture messages;
    const std::string menuClip = bdmv + "STREAM/00007.m2ts";
    EXPECT_FALSE(menu.AddFile(menuClip, true));
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_EQ(messages.Texts()[0], "\"" + menuClip + "\"\r\nwrong m2ts type, cannot be added! ");
    EXPECT_TRUE(menu.Files.empty());
    EXPECT_TRUE(menu.StreamPath.empty());
}

TEST(StoryFiles, ClipOfTheSourceDiscIsUsedInPlace) {
    test::TempDir dir, elsewhere;
    const std::string bdmv = CopyDisc(dir.Path());
    const std::string copy = CopyDisc(elsewhere.Path());
    // The same folder under another spelling: a symbolic link to the disc.
    fs::create_directory_symlink(dir.Path(), dir / "link");
    struct Case {
        const char* what;
        std::string path;
        bool existing;
    };
    const Case cases[] = {
        {"the source's own clip", bdmv + "STREAM/00000.m2ts", true},
        {"the same file by another path", dir / "link/BDMV/STREAM/00000.m2ts", true},
        {"a copy of the clip on another disc", copy + "STREAM/00000.m2ts", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStoryObject story;
        // Here the copied disc itself is the source, so only its clip 00000 can be an existing
        // clip, with clip number 0; every other case gets -1.
        ASSERT_TRUE(story.AddFile(c.path, true, {}, &bdmv));
        EXPECT_EQ(story.ExistingClip, c.existing);
        EXPECT_EQ(story.ClipNumber, c.existing ? 0 : -1);
        // Kept whole, an existing clip keeps its number; with a track unticked it needs a new
        // one, never its own.
        story.NewClipNumber = 4;
        EXPECT_EQ(story.OutputClipNumber(), c.existing ? 0 : -1);
        story.TrackList[1].Checked = false;
        EXPECT_FALSE(story.IsWholeStream());
        EXPECT_EQ(story.OutputClipNumber(), c.existing ? 4 : -1);
    }
}

// Traces: movie.ac3 goes when movie.thd is beside it in the same folder; movie.AC3 also goes
// beside movie.mlp, so the extension match ignores case; a .thd in another folder or a .wav keeps
// the .ac3; the other files keep their order.
TEST(StoryFiles, TrueHdBringsItsAc3Core) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{"a/movie.ac3", "a/movie.thd"}, {"a/movie.thd"}},
        {{"a/movie.AC3", "a/movie.mlp", "a/other.ac3"}, {"a/movie.mlp", "a/other.ac3"}},
        {{"a/movie.ac3", "b/movie.thd"}, {"a/movie.ac3", "b/movie.thd"}},
        {{"a/movie.ac3", "a/movie.wav"}, {"a/movie.ac3", "a/movie.wav"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files = c.given;
        DropCompanionAc3(files);
        EXPECT_EQ(files, c.kept) << c.given[0];
    }
}

TEST(StoryFiles, CheckTracksCountsTheTickedTracksByKind) {
    test::TempDir dir;
    const std::string ac3 = Copied(dir, "es/a_stereo192.ac3", "a.ac3");
    const std::string sup = Copied(dir, "third-party/sup/test.sup", "s.sup");
    CStoryObject story;
    story.SetName("Episode#1");
    ASSERT_TRUE(story.AddFile(test::Fixture("mux/avc_ac3.m2ts"), true));
    ASSERT_TRUE(story.AddFile(ac3, true));
    ASSERT_TRUE(story.AddFile(sup, true));
    ASSERT_EQ(story.TrackList.size(), 4u);  // video, audio, AC-3, PG
    // The templates are the stream's video, the AC-3 file's audio track (index 2, not the stream's
    // own audio at 1) and the subtitle file's PG track.
    const SStoryTrack video = story.TrackList[0], audio = story.TrackList[2],
                      pg = story.TrackList[3];

    struct Case {
        const char* what;
        int videos, audios, pgs;
        std::string prefix;
        std::string message;
    };
    // The limits are exactly one video and at most 32 audio and 32 subtitle tracks: 32 passes, 33
    // fails, and each failing case gives one message naming the story with the prefix put straight
    // in front.
    const Case cases[] = {
        {"one video", 1, 32, 32, "", ""},
        {"no video", 0, 1, 0, "", "\"Episode#1\": Primary video track must be one! "},
        {"two videos", 2, 0, 0, "Top Menu/",
         "\"Top Menu/Episode#1\": Primary video track must "
         "be one! "},
        {"33 audio tracks", 1, 33, 0, "",
         "\"Episode#1\": Primary audio track count can not exceed 32! "},
        {"33 subtitle tracks", 1, 0, 33, "",
         "\"Episode#1\": subtitle track count can not exceed 32! "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        story.TrackList.clear();
        for (int i = 0; i < c.videos; ++i) story.TrackList.push_back(video);
        for (int i = 0; i < c.audios; ++i) story.TrackList.push_back(audio);
        for (int i = 0; i < c.pgs; ++i) story.TrackList.push_back(pg);
        // Unticked and unselectable tracks do not count.
        SStoryTrack off = video;
        off.Checked = false;
        story.TrackList.push_back(off);
        off.Checked = true;
        off.Selectable = false;
        story.TrackList.push_back(off);
        MessageCapture messages;
        EXPECT_EQ(story.CheckTracks(c.prefix), c.message.empty());
        if (c.message.empty()) {
            EXPECT_TRUE(messages.Texts().empty());
        } else {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
        }
    }
}

TEST(StoryFiles, RemovingFilesTakesTheirTracksAlong) {
    test::TempDir dir;
    const std::string ac3 = Copied(dir, "es/a_stereo192.ac3", "a.ac3");
    const std::string sup = Copied(dir, "third-party/sup/test.sup", "s.sup");
    const std::string stream = test::Fixture("mux/avc_ac3.m2ts");
    CStoryObject story;
    ASSERT_TRUE(story.AddFile(ac3, true));
    ASSERT_TRUE(story.AddFile(stream, true));
    ASSERT_TRUE(story.AddFile(sup, true));
    ASSERT_EQ(story.TrackList.size(), 4u);
    // The story has three files (indexes 0 to 2), so 3 and -1 are refused.
    EXPECT_FALSE(story.RemoveFile(3));
    EXPECT_FALSE(story.RemoveFile(-1));

    // The stream was added second, so it sits at index 1; removing it also clears StreamPath and
    // the stream's tracks.
    ASSERT_TRUE(story.RemoveFile(1));  // the stream file
    EXPECT_TRUE(story.StreamPath.empty());
    EXPECT_TRUE(story.StreamTracks.Tracks.empty());
    EXPECT_EQ(story.Files, (std::vector<std::string>{ac3, sup}));
    ASSERT_EQ(story.TrackList.size(), 2u);
    EXPECT_EQ(story.TrackList[0].File, ac3);
    EXPECT_EQ(story.TrackList[1].File, sup);

    ASSERT_TRUE(story.RemoveFile(0));
    EXPECT_EQ(story.FileTracks.size(), 1u);
    ASSERT_EQ(story.TrackList.size(), 1u);
    EXPECT_EQ(story.TrackList[0].File, sup);
    // A stream file may be added again now.
    EXPECT_TRUE(story.AddFile(stream, true));
    EXPECT_EQ(story.TrackList.back().Number, 5);  // running numbers go on
    // Clear empties the files, the track list and the per-file tracks together.
    story.Clear();
    EXPECT_TRUE(story.Files.empty());
    EXPECT_TRUE(story.TrackList.empty());
    EXPECT_TRUE(story.FileTracks.empty());
}

// A video file's tracks read straight from it belong to it as a stream file's tracks do: a second
// video or stream file is refused, they move with their file, CheckTracks counts them, and they
// go with their file, the graphics stream files drawn from its subtitles too.
TEST(StoryFiles, TracksOfAVideoFileMoveAndGoWithIt) {
    // TMPDIR is pointed at an empty folder of the test's own, so the check further down can see
    // that removing the video file deletes the graphics stream files made from its subtitles.
    const std::string video = test::VideoInputs() + "/tracks.mkv";
    test::TempDir dir;
    const std::string temp = dir / "temp";
    fs::create_directory(temp);
    test::ScopedEnv tempFolder("TMPDIR", temp);
    const std::string ac3 = Copied(dir, "es/a_stereo192.ac3", "a.ac3");
    CStoryObject story;
    story.SetName("Episode#1");
    ASSERT_TRUE(story.AddFile(video, true));
    ASSERT_TRUE(story.AddFile(ac3, true));
    ASSERT_EQ(story.TrackList.size(), 6u);  // video, two audio, two PG; the AC-3 file's
    // A second video file and an m2ts file get the same refusal text, and the track list keeps its
    // six tracks.
    for (const std::string& other :
         {test::VideoInputs() + "/movie.mkv", test::Fixture("mux/avc_ac3.m2ts")}) {
        SCOPED_TRACE(other);
        MessageCapture messages;
        EXPECT_FALSE(story.AddFile(other, true));
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{"Can not add more than one m2ts file! "});
        EXPECT_EQ(story.TrackList.size(), 6u);
    }
    // Unticking the only video track makes CheckTracks fail, and ticking it again makes it pass.
    story.TrackList[0].Checked = false;
    {
        MessageCapture messages;
        EXPECT_FALSE(story.CheckTracks());
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{"\"Episode#1\": Primary video track must be one! "});
    }
    story.TrackList[0].Checked = true;
    EXPECT_TRUE(story.CheckTracks());

    // Moving the AC-3 file to the front moves its track with it; the video file's five tracks keep
    // their order and source PIDs, and the AC-3 track and the last two video tracks carry -1.
    ASSERT_TRUE(story.MoveFile(1, 0));
    std::vector<std::pair<std::string, int>> order;
    for (const SStoryTrack& track : story.TrackList)
        order.emplace_back(track.File, track.SourcePid);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{{ac3, -1},
                                                               {video, 0x1011},
                                                               {video, 0x1100},
                                                               {video, 0x1101},
                                                               {video, -1},
                                                               {video, -1}}));

    // After the move, the video file is at index 1.
    ASSERT_TRUE(story.RemoveFile(1));
    EXPECT_EQ(story.Files, std::vector<std::string>{ac3});
    ASSERT_EQ(story.TrackList.size(), 1u);
    EXPECT_EQ(story.TrackList[0].File, ac3);
    // Removing the video file leaves no ready tracks and only the AC-3 file's entry in FileTracks.
    EXPECT_TRUE(story.ReadyTracks.empty());
    EXPECT_EQ(story.FileTracks.size(), 1u);
    EXPECT_TRUE(fs::is_empty(temp));
    // Another video file may be added now.
    EXPECT_TRUE(story.AddFile(video, true));
    EXPECT_EQ(story.TrackList.size(), 6u);
}

}  // namespace
}  // namespace vx
