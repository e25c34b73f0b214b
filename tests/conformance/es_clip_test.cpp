// Clips of elementary-stream files as a disc carries them: the menu clip of an IG stream file
// (vexilla menuclip), and an episode-like clip that gains a second audio track, which libbluray
// then lists.

#include <gtest/gtest.h>

#include <filesystem>

#include "bdmv/clpi.h"
#include "bdmv/mpls.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/bytes.h"
#include "foundation/file.h"
#include "mux/es_track.h"
#include "mux/mux_test_util.h"
#include "support.h"

namespace vx {
namespace {

std::unique_ptr<CLPI> ReadClip(const std::string& path) {
    const std::vector<uint8_t> data = ReadWholeFile(path);
    auto clip = std::make_unique<CLPI>();
    if (clip->Parse(data.data(), data.size()) <= 0)
        return nullptr;
    return clip;
}

// A one-button menu encoded by vexilla igmenu.
std::string EncodeMenu(const test::TempDir& dir) {
    test::WriteFile(dir / "n.bmp", test::SolidBmp(160, 64, 40, 60, 200));
    test::WriteFile(dir / "s.bmp", test::SolidBmp(160, 64, 250, 220, 0));
    const std::string menu = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "interface": "always-on", "pages": [{"defaultSelected": 1, "groups": [
        {"buttons": [{"id": 1, "rect": [400, 800], "normal": "n.bmp", "selected": "s.bmp",
                      "activated": "s.bmp", "commands": ["Nop"]}]}]}]})";
    test::WriteFile(dir / "menu.json", std::vector<uint8_t>(menu.begin(), menu.end()));
    const auto encoded = test::RunVexilla({"igmenu", dir / "menu.json", "-o", dir / "menu.ig"});
    EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
    return dir / "menu.ig";
}

TEST(EsClips, MenuClipCarriesTheIgStreamFileSegmentForSegment) {
    test::TempDir dir;
    const std::string ig = EncodeMenu(dir);
    const auto made = test::RunVexilla({"menuclip", ig, "-o", dir / "menu.m2ts", "--lang", "fra"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(test::RunVexilla({"verify", dir / "menu.m2ts", "--clpi", dir / "menu.clpi"}).exitCode,
              0);

    // The stream file's units: "IG", PTS, DTS (32 bits each), one segment.
    const std::vector<uint8_t> file = ReadWholeFile(ig);
    struct Unit {
        uint32_t pts, dts;
        std::vector<uint8_t> segment;
    };
    std::vector<Unit> units;
    for (size_t at = 0; at + 13 <= file.size();) {
        const size_t size = 13 + ReadBE16(&file[at + 11]);
        units.push_back({ReadBE32(&file[at + 2]), ReadBE32(&file[at + 6]),
                         std::vector<uint8_t>(file.begin() + long(at + 10),
                                              file.begin() + long(at + size))});
        at += size;
    }
    // One PES packet per segment: the payloads joined are the segments in order, each with its
    // unit's times moved by the start offset (a DTS only for compositions, windows and objects).
    const auto pes = test::PesOf(ReadWholeFile(dir / "menu.m2ts"), 0x1400);
    ASSERT_EQ(pes.size(), units.size());
    std::vector<uint8_t> segments;
    // vexilla menuclip starts the clip at the default start time (this process's own setting
    // may have been changed by an earlier build run in it).
    const uint64_t offset = uint64_t(kDefaultClipStartTime) - 131070;
    for (size_t i = 0; i < units.size(); ++i) {
        segments.insert(segments.end(), units[i].segment.begin(), units[i].segment.end());
        EXPECT_EQ(pes[i].pts, units[i].pts + offset) << i;
        const uint8_t type = units[i].segment[0];
        if (type >= 0x15 && type <= 0x18) {
            EXPECT_EQ(pes[i].flags, 3) << i;
            EXPECT_EQ(pes[i].dts, units[i].dts + offset) << i;
        } else {
            EXPECT_EQ(pes[i].flags, 2) << i;
        }
    }
    EXPECT_TRUE(test::Joined(pes) == segments);

    const auto clip = ReadClip(dir / "menu.clpi");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->ClipInfo.ApplicationType, 5);
    ASSERT_EQ(clip->ProgramInfo.Streams.GetCount(), 1);
    const STREAM_INFO* stream = clip->ProgramInfo.Streams.GetAt(0);
    EXPECT_EQ(stream->StreamPID, 0x1400);
    EXPECT_EQ(stream->StreamCodingType, 0x91);
    EXPECT_EQ(std::string(stream->LanguageCode.begin(), stream->LanguageCode.end()), "fra");

    // Refusals: not an IG stream file; an unknown language; a second run without --force.
    std::filesystem::copy_file(test::Fixture("es/a_stereo192.ac3"), dir / "a.ac3");
    EXPECT_EQ(test::RunVexilla({"menuclip", dir / "a.ac3", "-o", dir / "b.m2ts"}).exitCode, 2);
    EXPECT_EQ(test::RunVexilla({"menuclip", ig, "-o", dir / "c.m2ts", "--lang", "xx1"}).exitCode,
              2);
    EXPECT_EQ(test::RunVexilla({"menuclip", ig, "-o", dir / "menu.m2ts"}).exitCode, 2);
    EXPECT_FALSE(FileExists(dir / "b.m2ts"));
    EXPECT_FALSE(FileExists(dir / "c.m2ts"));

    // A menu clip with a sound track: IG on 0x1400, audio on 0x1100.
    CSource menu, sound;
    menu.FilePath = ig;
    sound.FilePath = dir / "a.ac3";
    CClip both;
    both.MakeMenuClip();
    ASSERT_EQ(both.AddSource(menu), 0);
    ASSERT_EQ(both.AddSource(sound), 0);
    ASSERT_EQ(both.Mux(dir / "both.m2ts", dir / "both.clpi"), 0);
    ASSERT_EQ(both.Prepared.size(), 2u);
    EXPECT_EQ(both.Prepared[0]->PID, 0x1100);
    EXPECT_EQ(both.Prepared[1]->PID, 0x1400);
}

TEST(EsClips, EpisodeGainsASecondAudioTrackLibblurayLists) {
    test::TempDir dir;
    const std::string bdmv = test::CopyFixtureDisc(dir.Path(), true);
    std::filesystem::remove(bdmv + "/STREAM/00000.m2ts");
    std::filesystem::remove(bdmv + "/CLIPINF/00000.clpi");
    std::filesystem::copy_file(test::Fixture("es/a_stereo192.ac3"), dir / "commentary_deu.ac3");
    const std::string source = test::Fixture("disc-avc1080p24-ac3/BDMV/STREAM/00000.m2ts");
    const auto mux = test::RunVexilla(
        {"mux", "-o", bdmv + "/STREAM/00000.m2ts", source, dir / "commentary_deu.ac3"});
    ASSERT_EQ(mux.exitCode, 0) << mux.err;
    EXPECT_EQ(test::RunVexilla({"verify", bdmv + "/STREAM/00000.m2ts", "--clpi",
                                bdmv + "/CLIPINF/00000.clpi"})
                  .exitCode,
              0);

    // The new track starts where the source clip's information says the clip starts.
    const auto original = ReadClip(test::Fixture("disc-avc1080p24-ac3/BDMV/CLIPINF/00000.clpi"));
    ASSERT_NE(original, nullptr);
    const uint64_t start = uint64_t(original->SequenceInfo.StcSequences.GetAt(0)->StartPTS) * 2;
    const auto added = test::PesOf(ReadWholeFile(bdmv + "/STREAM/00000.m2ts"), 0x1101);
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added[0].pts, start);

    // The playlist lists the second audio stream; libbluray opens it and lists both.
    std::vector<uint8_t> data = ReadWholeFile(bdmv + "/PLAYLIST/00000.mpls");
    MPLS playlist;
    ASSERT_GT(playlist.Parse(data.data(), data.size()), 0);
    SStreamDesc audio;
    audio.pid = 0x1101;
    audio.codingType = 0x81;
    audio.attributes = {0x31, 'd', 'e', 'u'};  // stereo, 48 kHz
    ASSERT_NE(playlist.PlayItems.GetAt(0)->Stn.AddStream(audio), nullptr);
    std::vector<uint8_t> image;
    playlist.Build(&image);
    WriteWholeFileAtomic(bdmv + "/PLAYLIST/00000.mpls", image);

    test::BlurayLog log;
    test::Bluray bd = test::OpenDisc(dir.Path());
    ASSERT_NE(bd, nullptr);
    ASSERT_GE(bd_get_titles(bd.get(), TITLES_ALL, 0), 1u);
    test::TitleInfo title(bd_get_playlist_info(bd.get(), 0, 0));
    ASSERT_NE(title, nullptr);
    ASSERT_GE(title->clip_count, 1u);
    ASSERT_EQ(title->clips[0].audio_stream_count, 2);
    EXPECT_EQ(title->clips[0].audio_streams[1].pid, 0x1101);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(title->clips[0].audio_streams[1].lang)),
              "deu");
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

}  // namespace
}  // namespace vx
