// vexilla inspect --json of a disc another tool wrote agrees with what libbluray reads from it.

#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "support.h"

namespace vx {
namespace {

using test::BlurayCloser;
using test::TitleInfoFree;

// Deleter that lets a unique_ptr free a clip read by bd_read_clpi, also when an ASSERT leaves the
// test early.
struct ClpiFree {
    void operator()(CLPI_CL* clip) const { bd_free_clpi(clip); }
};

// Runs inspect --json on one file and returns its record member. A non-zero exit is counted as a
// failure, but the output is still parsed.
Json InspectRecord(const std::string& path) {
    auto result = test::RunVexilla({"inspect", "--json", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Json::parse(result.out)["record"];
}

// Compares inspect's stream list with libbluray's array of count entries, pairing them by
// position. what names the list in failure messages. The ASSERT on the count returns from this
// helper only, so the calling test goes on to its next list.
void ExpectSameStreams(const Json& list, const BLURAY_STREAM_INFO* streams, int count,
                       bool hasLanguage, const std::string& what) {
    ASSERT_EQ(int(list.size()), count) << what;
    for (int i = 0; i < count; ++i) {
        const Json& entry = list[size_t(i)];
        EXPECT_EQ(entry["StreamEntry"]["RefToStreamPID_OfMainClip"], streams[i].pid) << what;
        EXPECT_EQ(entry["StreamAttributes"]["StreamCodingType"], streams[i].coding_type) << what;
        // Video entries carry no language code, so the caller passes false for them.
        if (hasLanguage) {
            // libbluray keeps the code as unsigned bytes, so the cast is needed to build a string
            // from it.
            EXPECT_EQ(entry["StreamAttributes"]["LanguageCode"],
                      std::string(reinterpret_cast<const char*>(streams[i].lang)))
                << what;
        }
    }
}

// Reads the fixture's playlist 00000 and clip 00000 both through inspect and through libbluray,
// then compares them item by item and mark by mark.
TEST(InspectAgreesWithLibbluray, PlayItemsStreamsAndMarksOfTheFixtureDisc) {
    const std::string disc = test::Fixture("disc-avc1080p24-ac3");
    Json playlist = InspectRecord(disc + "/BDMV/PLAYLIST/00000.mpls");
    Json clip = InspectRecord(disc + "/BDMV/CLIPINF/00000.clpi");

    std::unique_ptr<BLURAY, BlurayCloser> bd(bd_open(disc.c_str(), nullptr));
    ASSERT_NE(bd, nullptr);
    // The fixture has exactly one title, so title 0 is playlist 00000.
    ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 1u);
    std::unique_ptr<BLURAY_TITLE_INFO, TitleInfoFree> info(bd_get_title_info(bd.get(), 0, 0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->playlist, 0u);

    const Json& items = playlist["PlayItems"];
    ASSERT_EQ(items.size(), info->clip_count);
    std::vector<uint64_t> itemStart;  // playlist time (90 kHz) at which each item begins
    uint64_t start = 0;
    for (uint32_t i = 0; i < info->clip_count; ++i) {
        const Json& item = items[i];
        const BLURAY_CLIP_INFO& ci = info->clips[i];
        EXPECT_EQ(item["ClipInformationFileName"], std::string(ci.clip_id));
        // inspect's times are half of libbluray's: an InTime of 27000 is 54000 at 90 kHz.
        EXPECT_EQ(item["InTime"].get<uint64_t>() * 2, ci.in_time) << "libbluray counts 90 kHz";
        EXPECT_EQ(item["OutTime"].get<uint64_t>() * 2, ci.out_time);
        // libbluray places items back to back. With items 100 and 200 ticks long, the second
        // starts at 100 and the playlist lasts 300.
        EXPECT_EQ(ci.start_time, start);
        itemStart.push_back(start);
        start += ci.out_time - ci.in_time;

        const Json& stn = item["StnTable"];
        ExpectSameStreams(stn["PrimaryVideo"], ci.video_streams, ci.video_stream_count, false,
                          "video");
        ExpectSameStreams(stn["PrimaryAudio"], ci.audio_streams, ci.audio_stream_count, true,
                          "audio");
        ExpectSameStreams(stn["PG"], ci.pg_streams, ci.pg_stream_count, true, "PG");
        ExpectSameStreams(stn["IG"], ci.ig_streams, ci.ig_stream_count, true, "IG");
    }
    // The duration is where the last item ends.
    EXPECT_EQ(info->duration, start);
    // Only the first clip's information was inspected, so only its packet count is compared.
    EXPECT_EQ(clip["ClipInfo"]["NumberOfSourcePackets"], info->clips[0].pkt_count);

    const Json& marks = playlist["PlayListMarks"];
    ASSERT_EQ(marks.size(), info->mark_count);
    EXPECT_EQ(info->chapter_count, 2u);
    for (uint32_t m = 0; m < info->mark_count; ++m) {
        const Json& mark = marks[m];
        unsigned item = mark["RefToPlayItemID"];
        EXPECT_EQ(item, info->marks[m].clip_ref);
        EXPECT_EQ(mark["MarkType"], info->marks[m].type);
        // A mark's playlist time is its item's start plus its offset into the item, doubled to 90
        // kHz. For example, stamp 1500 in an item with InTime 1000 that starts at 900000 gives
        // 900000 + 500 * 2 = 901000. at() throws on an item number beyond the list.
        uint64_t expected =
            itemStart.at(item) +
            (mark["MarkTimeStamp"].get<uint64_t>() - items[item]["InTime"].get<uint64_t>()) * 2;
        EXPECT_EQ(expected, info->marks[m].start) << "mark " << m;
    }
}

// The Ultra HD playlist and clip information: what inspect names of their HEVC stream is what
// libbluray reads. libbluray's title information gives the playlist's coding type, format and
// frame rate (with the clip information named 00011, the clip the playlist plays); its clip
// reader gives the clip's attributes, dynamic range and colour space among them, which the
// playlist repeats for the same stream.
TEST(InspectAgreesWithLibbluray, HevcAttributesOfTheUltraHdFiles) {
    const std::string uhd = test::Fixture("third-party/bdmv/uhd-bdpl");
    test::TempDir dir;
    // The fixture disc gains the Ultra HD playlist, and the Ultra HD clip information under the
    // clip number that playlist plays.
    const std::string bdmv = test::CopyFixtureDisc(dir.Path(), false);
    std::filesystem::copy_file(uhd + "/PLAYLIST/00100.mpls", bdmv + "/PLAYLIST/00100.mpls");
    std::filesystem::copy_file(uhd + "/CLIPINF/00000.clpi", bdmv + "/CLIPINF/00011.clpi");
    const Json playlist = InspectRecord(bdmv + "/PLAYLIST/00100.mpls");
    const Json& video = playlist["PlayItems"][0]["StnTable"]["PrimaryVideo"][0]["StreamAttributes"];
    const Json clipStreams = InspectRecord(bdmv + "/CLIPINF/00011.clpi")["ProgramInfo"]["Streams"];

    test::Bluray bd = test::OpenDisc(dir.Path());
    ASSERT_NE(bd, nullptr);
    // Looked up by playlist number, not by title index.
    test::TitleInfo title(bd_get_playlist_info(bd.get(), 100, 0));
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(title->clip_count, 1u);
    ASSERT_EQ(title->clips[0].video_stream_count, 1);
    const BLURAY_STREAM_INFO& played = title->clips[0].video_streams[0];
    // 0x24 is the HEVC coding type, so this confirms the stream is HEVC before inspect is compared
    // with it.
    EXPECT_EQ(played.coding_type, 0x24);
    EXPECT_EQ(video["StreamCodingType"], played.coding_type);
    EXPECT_EQ(video["VideoFormat"], played.format);
    EXPECT_EQ(video["FrameRate"], played.rate);

    std::unique_ptr<CLPI_CL, ClpiFree> clip(bd_read_clpi((bdmv + "/CLIPINF/00011.clpi").c_str()));
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->program.num_prog, 1);
    const CLPI_PROG& program = clip->program.progs[0];
    // Equal counts let the loop index both lists with the same i.
    ASSERT_EQ(clipStreams.size(), size_t(program.num_streams));
    const CLPI_PROG_STREAM& hevc = program.streams[0];
    EXPECT_EQ(video["DynamicRangeType"], hevc.dynamic_range_type);
    EXPECT_EQ(video["ColorSpace"], hevc.color_space);
    EXPECT_EQ(video["CrFlag"], hevc.cr_flag);
    EXPECT_EQ(video["HdrPlusFlag"], hevc.hdr_plus_flag);
    // For every stream of the clip, the PID and coding type are compared. Then the language is
    // compared for each non-HEVC stream, or the full video attributes for the HEVC one.
    for (int i = 0; i < program.num_streams; ++i) {
        const CLPI_PROG_STREAM& expected = program.streams[i];
        const Json& info = clipStreams[size_t(i)]["StreamCodingInfo"];
        EXPECT_EQ(clipStreams[size_t(i)]["StreamPID"], expected.pid);
        EXPECT_EQ(info["StreamCodingType"], expected.coding_type);
        if (expected.coding_type != 0x24) {
            EXPECT_EQ(info["LanguageCode"], std::string(expected.lang)) << i;
            continue;
        }
        EXPECT_EQ(info["VideoFormat"], expected.format);
        EXPECT_EQ(info["FrameRate"], expected.rate);
        EXPECT_EQ(info["AspectRatio"], expected.aspect);
        EXPECT_EQ(info["DynamicRangeType"], expected.dynamic_range_type);
        EXPECT_EQ(info["ColorSpace"], expected.color_space);
        EXPECT_EQ(info["CrFlag"], expected.cr_flag);
        EXPECT_EQ(info["HdrPlusFlag"], expected.hdr_plus_flag);
    }
}

}  // namespace
}  // namespace vx
