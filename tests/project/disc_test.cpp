// Opening a source disc: what loads, in which order and under which names, and the message of
// every way an open fails, on copies of the tsMuxer fixture disc changed one fault at a time.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "bdmv/mpls.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "mux/es_attributes.h"
#include "project/bd_disc.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// A copy of the fixture disc's BDMV folder (BACKUP included) in dir/BDMV.
std::string CopyDisc(const test::TempDir& dir) {
    // Each test damages its own recursive copy, so the fixture itself stays untouched. The
    // returned path has no trailing separator.
    const std::string bdmv = dir / "BDMV";
    fs::copy(test::Fixture("disc-avc1080p24-ac3/BDMV"), bdmv, fs::copy_options::recursive);
    return bdmv;
}

// Returns null when parsing yields nothing.
std::unique_ptr<MPLS> ReadPlaylist(const std::string& path) {
    const std::vector<uint8_t> data = ReadWholeFile(path);
    auto playlist = std::make_unique<MPLS>();
    if (playlist->Parse(data.data(), data.size()) <= 0)
        return nullptr;
    return playlist;
}

void WritePlaylist(MPLS& playlist, const std::string& path) {
    std::vector<uint8_t> image;
    // If Build produces nothing, the assertion returns from this helper before anything is
    // written, leaving the file as it was.
    ASSERT_GT(playlist.Build(&image), 0u);
    WriteWholeFile(path, image);
}

std::vector<std::string> Names(const CPofObject& folder) {
    std::vector<std::string> names;
    // Names come out in the folder's own order, which the disc sorts when it loads.
    for (const CMplsObject* playlist : folder.Children()) names.push_back(playlist->GetName());
    return names;
}

struct OpenFailure {
    const char* name;
    std::function<void(const std::string& bdmv)> damage;
    std::string expected;  // the message; "$" stands for the BDMV folder
};

// For each case, a fresh copy gets one fault, the open must fail with exactly one message, and no
// clip folder may be left current.
TEST(SourceDisc, EachFailureOfAnOpenShowsItsMessage) {
    const std::vector<OpenFailure> cases = {
        {"corrupt index",
         [](const std::string& b) {
             // Two bytes are too short to parse as an index.
             WriteWholeFile(b + "/index.bdmv", {1, 2});
         },
         "Stream parse error:\n$/index.bdmv"},
        {"missing index", [](const std::string& b) { fs::remove(b + "/index.bdmv"); },
         "$/index.bdmv:\nNo such file or directory"},
        {"corrupt movie objects",
         [](const std::string& b) {
             WriteWholeFile(b + "/MovieObject.bdmv", {'M', 'O', 'B'});
         },
         "Stream parse error:\n$/MovieObject.bdmv"},
        {"no playlist with a five-character title",
         [](const std::string& b) {
             // A one-character title is not loaded as a playlist, so the disc is left with no
             // playlist it can use.
             fs::rename(b + "/PLAYLIST/00000.mpls", b + "/PLAYLIST/1.mpls");
         },
         "has no corresponding mpls file! "},
        {"corrupt playlist",
         [](const std::string& b) {
             WriteWholeFile(b + "/PLAYLIST/00000.mpls", {'M', 'P'});
         },
         "Stream parse error:\n$/PLAYLIST/00000.mpls"},
        {"a playlist naming a clip without clip information",
         [](const std::string& b) {
             auto playlist = ReadPlaylist(b + "/PLAYLIST/00000.mpls");
             // Clip number 7 has no clip information on the copied disc, hence the 00007.clpi
             // message.
             playlist->PlayItems.GetAt(0)->ClipInformationFileName = ClipNameFromNumber(7);
             WritePlaylist(*playlist, b + "/PLAYLIST/00000.mpls");
         },
         "$/CLIPINF/00007.clpi:\nNo such file or directory"},
        {"a clip without its stream file",
         [](const std::string& b) { fs::remove(b + "/STREAM/00000.m2ts"); },
         "File missing: 00000.m2ts ! "},
        {"corrupt clip information",
         [](const std::string& b) {
             WriteWholeFile(b + "/CLIPINF/00000.clpi", {'H', 'D'});
         },
         "Stream parse error:\n$/CLIPINF/00000.clpi"},
        {"a playlist without play items uses no clip",
         [](const std::string& b) {
             auto playlist = ReadPlaylist(b + "/PLAYLIST/00000.mpls");
             playlist->PlayItems.RemoveAll();
             playlist->PlayListMarks.RemoveAll();
             WritePlaylist(*playlist, b + "/PLAYLIST/00000.mpls");
         },
         "has no corresponding clpi file ! "},
        {"clip information without a sequence",
         [](const std::string& b) {
             const std::vector<uint8_t> data = ReadWholeFile(b + "/CLIPINF/00000.clpi");
             CLPI clip;
             ASSERT_GT(clip.Parse(data.data(), data.size()), 0);
             // The sequences are removed from a parsed copy and the file is rebuilt, so everything
             // else in it still parses.
             clip.SequenceInfo.StcSequences.RemoveAll();
             std::vector<uint8_t> image;
             clip.Build(&image);
             WriteWholeFile(b + "/CLIPINF/00000.clpi", image);
         },
         "$/CLIPINF/00000.clpi:\nThe clip information describes no system-time-clock "
         "sequence: the clip cannot be played. "},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string bdmv = CopyDisc(dir);
        c.damage(bdmv);
        CBDDisc disc;
        MessageCapture messages;
        EXPECT_FALSE(disc.Open(bdmv));
        std::string expected = c.expected;
        // Only the first "$" is replaced; every expected message holds at most one.
        if (const size_t at = expected.find('$'); at != std::string::npos)
            expected.replace(at, 1, bdmv);
        // The count is asserted before element 0 is read.
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_EQ(messages.Texts()[0], expected);
        EXPECT_EQ(CurrentClipFolder(), nullptr);
    }
}

// Loading stops at the index, so the movie objects and playlists, loaded after it, stay null.
TEST(SourceDisc, CorruptIndexStopsBeforeAnyPlaylist) {
    test::TempDir dir;
    const std::string bdmv = CopyDisc(dir);
    WriteWholeFile(bdmv + "/index.bdmv", {'I', 'N', 'D', 'X'});
    CBDDisc disc;
    MessageCapture messages;
    EXPECT_FALSE(disc.Open(bdmv));
    EXPECT_NE(disc.Index, nullptr);  // what was loaded stays attached
    EXPECT_EQ(disc.MovieObjects, nullptr);
    EXPECT_EQ(disc.Playlists, nullptr);
}

TEST(SourceDisc, LoadsTheFixtureDisc) {
    test::TempDir dir;
    const std::string bdmv = CopyDisc(dir);
    CBDDisc disc;
    MessageCapture messages;
    // A path without its trailing separator opens the same disc.
    ASSERT_TRUE(disc.Open(bdmv));
    EXPECT_TRUE(messages.Texts().empty());
    // Open stores the path with a trailing separator appended.
    EXPECT_EQ(disc.BdmvPath, bdmv + "/");
    EXPECT_EQ(disc.Index->GetName(), "index.bdmv");
    EXPECT_EQ(disc.MovieObjects->GetName(), "MovieObject.bdmv");
    EXPECT_EQ(disc.Index->SourcePath, bdmv + "/index.bdmv");
    // The fixture has no AUXDATA folder, so no sound data loads.
    EXPECT_EQ(disc.Sound, nullptr);
    EXPECT_EQ(disc.Playlists->GetName(), "Mpls(s)");
    EXPECT_EQ(disc.Clips->GetName(), "M2ts(s)");
    ASSERT_EQ(disc.Clips->GetCount(), 1);
    const CClpiObject& clip = *disc.Clips->GetAt(0);
    EXPECT_EQ(clip.GetName(), "00000");
    EXPECT_EQ(clip.GetId(), 0);
    EXPECT_EQ(clip.StreamPath, bdmv + "/STREAM/00000.m2ts");
    // Clip information stores 45 kHz; the clip's times are 90 kHz, its range 27 MHz.
    const STC_INFO& sequence = *clip.SequenceInfo.StcSequences.GetAt(0);
    EXPECT_EQ(clip.FirstPts, int64_t(sequence.StartPTS) * 2);
    EXPECT_EQ(clip.LastPts, int64_t(sequence.EndPTS) * 2);
    EXPECT_EQ(clip.TimeRange.Start, clip.FirstPts * 300);
    EXPECT_EQ(clip.TimeRange.End, clip.LastPts * 300);
    EXPECT_EQ(clip.TimeRange.SequenceCount, 1);
    EXPECT_EQ(clip.FrameRate, 1);
    // 27,000,000 × 1001 / 24000 = 1125 × 1001 = 1,126,125.
    EXPECT_EQ(clip.TimeRange.FrameDuration, 1126125);  // 1001/24 ms at 27 MHz
    EXPECT_EQ(clip.Tracks.Tracks.size(), 2u);
    // A successful open registers its folders and source path as the current ones.
    EXPECT_EQ(CurrentClipFolder(), disc.Clips.get());
    EXPECT_EQ(CurrentPlaylistFolder(), disc.Playlists.get());
    EXPECT_EQ(CurrentSourceFolder(), bdmv + "/");
    EXPECT_EQ(FindCurrentClip(0), &clip);
    // Only clip 0 exists, so id 1 finds nothing.
    EXPECT_EQ(FindCurrentClip(1), nullptr);

    // Clearing the disc lets go of the folders it owned.
    disc.Clear();
    EXPECT_EQ(CurrentClipFolder(), nullptr);
    EXPECT_EQ(CurrentPlaylistFolder(), nullptr);
    EXPECT_TRUE(CurrentSourceFolder().empty());
}

TEST(SourceDisc, PlaylistTitlesClipsInUseAndOptionalSound) {
    test::TempDir dir;
    const std::string bdmv = CopyDisc(dir);
    const std::string playlists = bdmv + "/PLAYLIST/";
    // Five-character titles load, whatever they spell; others are no playlists.
    fs::copy_file(playlists + "00000.mpls", playlists + "ABCDE.mpls");
    fs::copy_file(playlists + "00000.mpls", playlists + "1.mpls");
    fs::copy_file(playlists + "00000.mpls", playlists + "123456.mpls");
    // 00009 plays clip 00003 and then clip 00000 again; 00003 is unused clip information
    // nobody names (00004).
    auto playlist = ReadPlaylist(playlists + "00000.mpls");
    auto second = std::make_unique<PLAY_ITEM>();
    second->Copy(*playlist->PlayItems.GetAt(0));
    playlist->PlayItems.GetAt(0)->ClipInformationFileName = ClipNameFromNumber(3);
    playlist->PlayItems.Add(std::move(second));
    WritePlaylist(*playlist, playlists + "00009.mpls");
    // Clips 3 and 4 each get clip information and a stream file, but only clip 3 is named by a
    // playlist.
    for (int number : {3, 4}) {
        char name[32];
        std::snprintf(name, sizeof name, "/CLIPINF/%05d.clpi", number);
        fs::copy_file(bdmv + "/CLIPINF/00000.clpi", bdmv + name);
        std::snprintf(name, sizeof name, "/STREAM/%05d.m2ts", number);
        fs::copy_file(bdmv + "/STREAM/00000.m2ts", bdmv + name);
    }
    // Sound data that does not read is left out; the open goes on.
    fs::create_directories(bdmv + "/AUXDATA");
    // Six bytes are too few to parse as sound data; the open still succeeds and reports no
    // message.
    WriteWholeFile(bdmv + "/AUXDATA/sound.bdmv", {'B', 'C', 'L', 'K', '0', '2'});

    CBDDisc disc;
    MessageCapture messages;
    ASSERT_TRUE(disc.Open(bdmv + "/"));
    EXPECT_TRUE(messages.Texts().empty());
    // Titles with digits sort before letters.
    EXPECT_EQ(Names(*disc.Playlists), (std::vector<std::string>{"00000", "00009", "ABCDE"}));
    EXPECT_EQ(disc.Playlists->FindPlaylist(9)->GetName(), "00009");
    EXPECT_EQ(disc.Playlists->GetAt(2)->GetId(), 0);  // ABCDE counts as 0
    EXPECT_EQ(disc.Sound, nullptr);
    // Each clip once, ascending, whatever order the playlists name them in.
    std::vector<int> clips;
    for (const CClpiObject* clip : disc.Clips->Children()) clips.push_back(clip->GetId());
    // Clip 3 appears once even though 00009 also plays clip 0, and clip 4 is absent because no
    // playlist names it.
    EXPECT_EQ(clips, (std::vector<int>{0, 3}));
}

TEST(SourceDisc, SoundDataLoadsUnderItsUsualLowerCaseName) {
    test::TempDir dir;
    const std::string bdmv = CopyDisc(dir);
    fs::create_directories(bdmv + "/AUXDATA");
    // A sound file without sounds: the 40-byte header and an empty index.
    std::vector<uint8_t> sound(44, 0);
    const char header[] = "BCLK0200";
    std::copy(header, header + 8, sound.begin());
    WriteWholeFile(bdmv + "/AUXDATA/sound.bdmv", sound);
    CBDDisc disc;
    ASSERT_TRUE(disc.Open(bdmv));
    ASSERT_NE(disc.Sound, nullptr);
    EXPECT_EQ(disc.Sound->SoundIndex.GetCount(), 0);
}

TEST(SourceDisc, TrackSelectionListsUnplayedClipStreamsUnticked) {
    test::TempDir dir;
    const std::string bdmv = CopyDisc(dir);
    // 00001 plays only the video of clip 00000.
    auto playlist = ReadPlaylist(bdmv + "/PLAYLIST/00000.mpls");
    // Playlist 00001 loses its primary audio, while the clip still carries the audio PID.
    playlist->PlayItems.GetAt(0)->Stn.PrimaryAudio.RemoveAll();
    WritePlaylist(*playlist, bdmv + "/PLAYLIST/00001.mpls");

    CBDDisc disc;
    ASSERT_TRUE(disc.Open(bdmv));
    struct Expected {
        int playlist;
        std::vector<int> pids;
        std::vector<bool> ticks;
    };
    // The audio PID is still listed for playlist 1 but unticked, and the initial ticks match the
    // current ones.
    for (const Expected& e : {Expected{0, {0x1011, 0x1100}, {true, true}},
                              Expected{1, {0x1011, 0x1100}, {true, false}}}) {
        SCOPED_TRACE(e.playlist);
        const CMplsObject* p = disc.Playlists->FindPlaylist(e.playlist);
        ASSERT_NE(p, nullptr);
        std::vector<int> pids;
        std::vector<bool> ticks;
        for (const auto& track : p->Tracks.Tracks) {
            pids.push_back(track->SourcePid);
            ticks.push_back(track->Enabled);
        }
        EXPECT_EQ(pids, e.pids);
        EXPECT_EQ(ticks, e.ticks);
        EXPECT_EQ(p->InitialTicks, e.ticks);
    }
    // The clip keeps its own tracks whole.
    EXPECT_EQ(disc.Clips->GetAt(0)->Tracks.Tracks.size(), 2u);
}

// The other temporary directory is empty, so broken fails to open. Its destruction at the end of
// the scope must not clear the folders the first disc registered.
TEST(SourceDisc, FailedOpenOfAnotherDiscKeepsTheCurrentOne) {
    test::TempDir dir, other;
    const std::string bdmv = CopyDisc(dir);
    CBDDisc disc;
    ASSERT_TRUE(disc.Open(bdmv));
    {
        CBDDisc broken;
        MessageCapture messages;
        EXPECT_FALSE(broken.Open(other.Path()));
    }
    EXPECT_EQ(CurrentClipFolder(), disc.Clips.get());
}

TEST(SourceDisc, FrameDurationsAndLongClipTimes) {
    // Values are 27 MHz ticks: for example 27,000,000 / 25 = 1,080,000 for code 3 and 27,000,000 ×
    // 1001 / 60000 = 450,450 for code 7. Codes 0, 5 and 8 give 0.
    const std::vector<std::pair<int, int64_t>> durations = {
        {0, 0}, {1, 1126125}, {2, 1125000}, {3, 1080000}, {4, 900900},
        {5, 0}, {6, 540000},  {7, 450450},  {8, 0}};
    for (const auto& [code, ticks] : durations)
        EXPECT_EQ(int64_t(FrameTicks(uint8_t(code))), ticks) << code;

    // A clip late on the 45 kHz clock: its 90 kHz and 27 MHz times do not wrap.
    CClpiObject clip;
    STC_INFO sequence;
    // Doubling 0xFFFFFF00 gives 0x1FFFFFE00, which needs more than 32 bits. Multiplying
    // 0x1FFFFFFFE by 300 still fits in 64 bits.
    sequence.StartPTS = 0xFFFFFF00u;
    sequence.EndPTS = 0xFFFFFFFFu;
    clip.SequenceInfo.StcSequences.Add(sequence);
    ASSERT_TRUE(clip.ComputeTimeRange());
    EXPECT_EQ(clip.FirstPts, 0x1FFFFFE00LL);
    EXPECT_EQ(clip.TimeRange.End, 0x1FFFFFFFELL * 300);
    EXPECT_EQ(clip.TimeRange.FrameDuration, 0);  // no stream of PID 0x1011
    // Computing the range also sets the loaded range's end.
    EXPECT_EQ(clip.LoadedTimeRange.End, clip.TimeRange.End);
    CClpiObject empty;
    // A clip with no STC sequence has no range to compute.
    EXPECT_FALSE(empty.ComputeTimeRange());
}

TEST(SourceDisc, NamesOrderAndFolders) {
    CPofObject playlists;
    // Each new item is numbered in the order of creation within its folder.
    EXPECT_EQ(playlists.NewPlaylist()->GetName(), "Mpls#0");
    EXPECT_EQ(playlists.NewPlaylist()->GetName(), "Mpls#1");
    CCofObject clips;
    EXPECT_EQ(clips.NewClip()->GetName(), "M2ts#0");

    struct Order {
        const char* a;
        const char* b;
        int sign;
    };
    // The cases show that case is ignored ("b" after "A", and ABCDE equal to abcde) and that digit
    // runs compare by value (a9 before a10).
    for (const Order& o : {Order{"00001", "00002", -1}, Order{"ABCDE", "abcde", 0},
                           Order{"00009", "ABCDE", -1}, Order{"x/a9.mpls", "x/a10.mpls", -1},
                           Order{"x/a10.mpls", "x/a9.mpls", 1}, Order{"b", "A", 1}}) {
        const int result = CompareSortStrings(o.a, o.b);
        // Only the sign of the result is compared, as -1, 0 or 1.
        EXPECT_EQ((result > 0) - (result < 0), o.sign) << o.a << " " << o.b;
    }
    for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
             {"/discs/Movie/BDMV/", "Movie"}, {"/discs/Movie/BDMV", "Movie"}, {"BDMV", ""}}) {
        EXPECT_EQ(DiscFolderName(path), name) << path;
    }
}

}  // namespace
}  // namespace vx
