// Opening discs that other tools wrote: what the source disc loads, and what `vexilla info`
// prints, agree with libbluray's titles (playlists, clips, durations, streams, marks).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "project/bd_disc.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Stream files are not part of the database fixtures; the open only needs them to exist.
void AddEmptyStreams(const std::string& bdmv, const std::vector<std::string>& clips) {
    // Creates STREAM and an empty .m2ts file for each clip name, e.g. "00000" gives
    // STREAM/00000.m2ts.
    fs::create_directories(bdmv + "/STREAM");
    for (const std::string& clip : clips) WriteWholeFile(bdmv + "/STREAM/" + clip + ".m2ts", {});
}

// A test disc: name labels its failures through SCOPED_TRACE; make fills the given BDMV folder.
struct Disc {
    const char* name;
    std::function<void(const std::string& bdmv)> make;
};

// Built on the first call and then shared for every later call.
const std::vector<Disc>& Discs() {
    static const std::vector<Disc> discs = {
        {"tsMuxer disc with its stream",
         [](const std::string& bdmv) {
             // The whole fixture disc is copied, its real stream file included.
             fs::copy(test::Fixture("disc-avc1080p24-ac3/BDMV"), bdmv, fs::copy_options::recursive);
         }},
        {"tsMuxer database of Big Buck Bunny",
         [](const std::string& bdmv) {
             fs::copy(test::Fixture("third-party/bdmv/bigbuckbunny-tsmuxer/BDMV"), bdmv,
                      fs::copy_options::recursive);
             // This database names clip 00000 but ships no stream for it.
             AddEmptyStreams(bdmv, {"00000"});
         }},
        {"Ultra HD playlist and clip over the fixture disc's index",
         [](const std::string& bdmv) {
             // Folders must exist before copy_file puts files in them.
             for (const char* sub : {"/PLAYLIST", "/CLIPINF"}) fs::create_directories(bdmv + sub);
             const std::string uhd = test::Fixture("third-party/bdmv/uhd-bdpl");
             const std::string disc = test::Fixture("disc-avc1080p24-ac3/BDMV");
             fs::copy_file(disc + "/index.bdmv", bdmv + "/index.bdmv");
             fs::copy_file(disc + "/MovieObject.bdmv", bdmv + "/MovieObject.bdmv");
             fs::copy_file(uhd + "/PLAYLIST/00100.mpls", bdmv + "/PLAYLIST/00100.mpls");
             // The playlist plays clip 00011, whose information the fixture holds as 00000.
             fs::copy_file(uhd + "/CLIPINF/00000.clpi", bdmv + "/CLIPINF/00011.clpi");
             AddEmptyStreams(bdmv, {"00011"});
         }},
    };
    return discs;
}

// Compares one libbluray title with our description of its playlist (vexilla info's JSON).
void ExpectSamePlaylist(const BLURAY_TITLE_INFO& title, const Json& playlist) {
    // Our duration_90k has to equal libbluray's title duration, which is counted in 90 kHz ticks.
    EXPECT_EQ(playlist["duration_90k"].get<uint64_t>(), title.duration);
    ASSERT_EQ(playlist["clips"].size(), title.clip_count);
    for (uint32_t i = 0; i < title.clip_count; ++i)
        EXPECT_EQ(playlist["clips"][i].get<std::string>(), std::string(title.clips[i].clip_id));
    EXPECT_EQ(playlist["marks"].get<uint32_t>(), title.mark_count);
    EXPECT_EQ(playlist["chapters"].get<uint32_t>(), title.chapter_count);
    const Json& streams = playlist["streams"];
    // Stream counts come from the title's first clip only.
    const BLURAY_CLIP_INFO& clip = title.clips[0];
    EXPECT_EQ(streams["video"].size(), clip.video_stream_count);
    EXPECT_EQ(streams["audio"].size(), clip.audio_stream_count);
    EXPECT_EQ(streams["pg"].size(), clip.pg_stream_count);
    EXPECT_EQ(streams["ig"].size(), clip.ig_stream_count);
    EXPECT_EQ(streams["secondary_audio"].size(), clip.sec_audio_stream_count);
    EXPECT_EQ(streams["secondary_video"].size(), clip.sec_video_stream_count);
    for (uint8_t i = 0; i < clip.video_stream_count; ++i) {
        // video_format must be present before it is read below, or the get would throw.
        ASSERT_TRUE(streams["video"][i].contains("video_format")) << streams["video"][i].dump();
        EXPECT_EQ(streams["video"][i]["pid"].get<int>(), clip.video_streams[i].pid);
        EXPECT_EQ(streams["video"][i]["coding_type"].get<int>(), clip.video_streams[i].coding_type);
        EXPECT_EQ(streams["video"][i]["video_format"].get<int>(), clip.video_streams[i].format);
        EXPECT_EQ(streams["video"][i]["frame_rate"].get<int>(), clip.video_streams[i].rate);
    }
    for (uint8_t i = 0; i < clip.audio_stream_count; ++i) {
        EXPECT_EQ(streams["audio"][i]["pid"].get<int>(), clip.audio_streams[i].pid);
        // libbluray keeps the language as a byte array; it is read as a C string.
        EXPECT_EQ(streams["audio"][i]["language"].get<std::string>(),
                  std::string(reinterpret_cast<const char*>(clip.audio_streams[i].lang)));
    }
}

// For each disc: open it with CBDDisc, run info --json on the folder above BDMV, open it with
// libbluray, then compare title counts, each playlist and the list of clips.
TEST(DiscsOfOtherTools, OpenAndInfoAgreeWithLibbluray) {
    for (const Disc& disc : Discs()) {
        SCOPED_TRACE(disc.name);
        test::TempDir dir;
        const std::string bdmv = dir / "BDMV";
        disc.make(bdmv);

        CBDDisc opened;
        MessageCapture messages;
        // On failure the first captured message, if there is one, explains it.
        ASSERT_TRUE(opened.Open(bdmv)) << (messages.Texts().empty() ? "" : messages.Texts()[0]);
        const auto info = test::RunVexilla({"info", "--json", dir.Path()});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const Json description = Json::parse(info.out);

        test::Bluray bd = test::OpenDisc(dir.Path());
        ASSERT_NE(bd, nullptr);
        // TITLES_ALL with a minimum length of 0 asks for every title.
        const uint32_t titles = bd_get_titles(bd.get(), TITLES_ALL, 0);
        ASSERT_EQ(titles, uint32_t(opened.Playlists->GetCount()));
        ASSERT_EQ(description["playlists"].size(), titles);
        for (uint32_t t = 0; t < titles; ++t) {
            test::TitleInfo title(bd_get_title_info(bd.get(), t, 0));
            ASSERT_NE(title, nullptr);
            SCOPED_TRACE(title->playlist);
            const CMplsObject* playlist = opened.Playlists->FindPlaylist(int(title->playlist));
            ASSERT_NE(playlist, nullptr);
            // Duration45k counts 45 kHz ticks; doubling it gives 90 kHz, e.g. 45000 becomes 90000,
            // one second.
            EXPECT_EQ(playlist->Duration45k() * 2, title->duration);
            const Json* described = nullptr;
            // The description is searched by playlist number, since its order need not follow
            // libbluray's title order.
            for (const Json& p : description["playlists"])
                if (p["playlist"].get<uint32_t>() == title->playlist)
                    described = &p;
            ASSERT_NE(described, nullptr);
            ExpectSamePlaylist(*title, *described);
        }
        // The clips in use, as libbluray's titles name them, each once and ascending.
        std::vector<std::string> clips;
        // Clip names in the order the opened disc holds them, which the description must follow.
        for (const CClpiObject* clip : opened.Clips->Children()) clips.push_back(clip->GetName());
        ASSERT_EQ(description["clips"].size(), clips.size());
        for (size_t i = 0; i < clips.size(); ++i)
            EXPECT_EQ(description["clips"][i]["clip"].get<std::string>(), clips[i]);
    }
}

// Without the stream file, info must fail with exit 2, print the open's exact message to stderr,
// and write nothing to stdout.
TEST(DiscsOfOtherTools, InfoExitsWithTheOpenFailure) {
    // The Big Buck Bunny database as it stands has no stream file.
    test::TempDir dir;
    fs::copy(test::Fixture("third-party/bdmv/bigbuckbunny-tsmuxer/BDMV"), dir / "BDMV",
             fs::copy_options::recursive);
    // Here the BDMV folder itself is given, not its parent.
    const auto info = test::RunVexilla({"info", dir / "BDMV"});
    EXPECT_EQ(info.exitCode, 2);
    EXPECT_EQ(info.err, "File missing: 00000.m2ts ! \n");
    EXPECT_TRUE(info.out.empty());
}

}  // namespace
}  // namespace vx
