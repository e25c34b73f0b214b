// Re-multiplexing stream files other tools wrote, checked by our checker and by ffmpeg: the
// elementary streams come out frame for frame as they went in, and the clip information
// describes the new file.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "bdmv/json.h"
#include "foundation/messages.h"
#include "mux/muxer.h"
#include "mux/rip_track.h"
#include "mux/verify.h"
#include "support.h"
#include "transport/probes.h"

namespace vx {
namespace {

// Reads the whole file and parses it as clip information. A parse that yields nothing records a
// non-fatal failure tagged with the path, but the clip is still returned, so the calling test runs
// on and reports its own mismatches.
std::unique_ptr<CLPI> ReadClip(const std::string& path) {
    const std::vector<uint8_t> data = ReadWholeFile(path);
    auto clip = std::make_unique<CLPI>();
    EXPECT_GT(clip->Parse(data.data(), data.size()), 0) << path;
    return clip;
}

// Scans the input and multiplexes every track into out (clip information beside it).
int Remux(const std::string& input, bool useClipInfo, const std::string& out,
          const std::string& clipOut, SRipTracks& tracks) {
    // The steps run in a fixed order. Tracks are added, the whole file is scanned, attributes are
    // detected per track on the same open file, and PIDs are assigned. Only then is the muxer set
    // up from the ordered list AssignPids produced.
    EXPECT_TRUE(AddTracksForStream(input, useClipInfo, tracks));
    CFile file;
    file.OpenOrRaise(input, CFile::modeRead);
    EXPECT_EQ(ScanClip(tracks.Pointers(), file, 0, -1), 0);
    MuxTrackList all, ordered;
    for (auto& track : tracks.Tracks) {
        DetectAttributes(*track, file);
        all.push_back(track.get());
    }
    EXPECT_TRUE(AssignPids(all, &ordered));
    // The PIDs are collected from the ordered list after assignment, so ApplicationType sees the
    // PIDs as they will be written.
    std::vector<int> pids;
    for (SMuxTrack* track : ordered) pids.push_back(track->PID);
    CMuxer muxer;
    muxer.SetOutput(out, clipOut);
    // The same 48000000 rate goes to ApplicationType and to Init. An Init failure returns -1,
    // which the callers' comparison with 0 catches as a failure distinct from any result of Mux.
    if (!muxer.Init(48000000, ordered, ApplicationType(pids, 48000000), 0))
        return -1;
    return muxer.Mux();
}

// Keeps only the lines that begin with prefix. The empty default keeps every line, since comparing
// zero characters always matches. The trailing comma in prefixes such as "1," keeps stream 1 from
// also matching the lines of stream 10.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix = "") {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

// Flattens the presentation times of every key point of every EP map entry, in entry order.
// Comparing two such vectors therefore checks count, order and value at once.
std::vector<uint64_t> EpTimes(const CLPI& clip) {
    std::vector<uint64_t> times;
    for (const STREAM_PID_ENTRY* entry : clip.Cpi.EpMap.Children())
        for (const KEY_POINT_INFO* point : entry->KeyPoints.Records())
            times.push_back(point->PresentationTime);
    return times;
}

// The clip information made for a stream file from its own bytes; null when it cannot be made.
std::unique_ptr<CLPI> ClipInfoOf(const std::string& source) {
    // AddTracksForStream is called with false, so the tracks come from the stream bytes alone. If
    // it fails, the null pointer is returned without a recorded failure, and callers catch it with
    // ASSERT_TRUE(clip).
    SRipTracks tracks;
    std::unique_ptr<CLPI> clip;
    if (!AddTracksForStream(source, false, tracks))
        return clip;
    CFile in;
    in.OpenOrRaise(source, CFile::modeRead);
    EXPECT_EQ(MakeClipInfo(tracks, in, &clip), 0) << source;
    return clip;
}

// The attributes of a clip's streams, in order, against those expected.
void ExpectStreams(const CLPI& clip, const std::vector<const STREAM_INFO*>& expected) {
    // The count is asserted first, so the loop never indexes past the end of either side.
    ASSERT_EQ(size_t(clip.ProgramInfo.Streams.GetCount()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        // Every field is compared for every stream, so the video fields of an audio stream, and
        // the audio fields of a video stream, must match as well.
        const STREAM_INFO* a = clip.ProgramInfo.Streams.GetAt(int(i));
        const STREAM_INFO* b = expected[i];
        EXPECT_EQ(a->StreamPID, b->StreamPID);
        EXPECT_EQ(a->StreamCodingType, b->StreamCodingType);
        EXPECT_EQ(a->VideoFormat, b->VideoFormat);
        EXPECT_EQ(a->FrameRate, b->FrameRate);
        EXPECT_EQ(a->AspectRatio, b->AspectRatio);
        EXPECT_EQ(a->PresentationType, b->PresentationType);
        EXPECT_EQ(a->SamplingFrequency, b->SamplingFrequency);
    }
}

// The pointers point into clip and stay valid only while clip lives.
std::vector<const STREAM_INFO*> StreamsOf(const CLPI& clip) {
    std::vector<const STREAM_INFO*> streams;
    for (const STREAM_INFO* info : clip.ProgramInfo.Streams.Records()) streams.push_back(info);
    return streams;
}

TEST(Remux, FixtureDiscClipComesOutFrameForFrame) {
    const std::string source = test::Fixture("disc-avc1080p24-ac3/BDMV/STREAM/00000.m2ts");
    const auto original = ReadClip(test::Fixture("disc-avc1080p24-ac3/BDMV/CLIPINF/00000.clpi"));
    test::TempDir dir;
    SRipTracks tracks;
    ASSERT_EQ(Remux(source, true, dir / "00000.m2ts", dir / "00000.clpi", tracks), 0);
    const auto clip = ReadClip(dir / "00000.clpi");

    CFile out;
    out.OpenOrRaise(dir / "00000.m2ts", CFile::modeRead);
    const VerifyReport report = VerifyStreamFile(out, clip.get());
    EXPECT_TRUE(report.Ok()) << report.ToJson().dump(1);

    // With -v warning, ffmpeg prints only warnings and errors while decoding every stream (-map 0)
    // into the null muxer. Any such text makes the output non-empty and fails the check.
    EXPECT_EQ(test::CommandOutput("ffmpeg -nostdin -v warning -i " +
                                      test::ShellQuote(dir / "00000.m2ts") + " -map 0 -f null -",
                                  true),
              "");
    const std::string crc = test::FrameCrc(dir / "00000.m2ts");
    // Requiring a non-empty CRC keeps the next comparison from passing on two empty outputs.
    EXPECT_FALSE(crc.empty());
    EXPECT_EQ(crc, test::FrameCrc(source));

    EXPECT_EQ(EpTimes(*clip), EpTimes(*original));
    ExpectStreams(*clip, StreamsOf(*original));
    for (int i = 0; i < clip->ProgramInfo.Streams.GetCount(); ++i)
        EXPECT_EQ(clip->ProgramInfo.Streams.GetAt(i)->Language(),
                  original->ProgramInfo.Streams.GetAt(i)->Language());
    const STC_INFO* stc = clip->SequenceInfo.StcSequences.GetAt(0);
    const STC_INFO* was = original->SequenceInfo.StcSequences.GetAt(0);
    EXPECT_EQ(stc->StartPTS, was->StartPTS);
    // One 24000/1001 frame is 45000 × 1001 / 24000 = 1876.875 ticks at 45 kHz, so 1877 allows the
    // end to move by up to one frame.
    EXPECT_NEAR(double(stc->EndPTS), double(was->EndPTS), 1877.0);  // one frame at 45 kHz
    // Each source packet is 192 bytes: a 4-byte arrival header before the 188-byte transport
    // packet. The ull suffix makes the product 64-bit before it is compared with the file length.
    EXPECT_EQ(clip->ClipInfo.NumberOfSourcePackets * 192ull, out.GetLength());
}

TEST(Remux, StreamFilesWithoutClipInformation) {
    struct Case {
        const char* file;
        std::vector<int> pids;
    } cases[] = {
        {"mux/avc_ac3.m2ts", {0x1011, 0x1100}},
        {"mux/avc_ac3_pg.m2ts", {0x1011, 0x1100, 0x1200}},
    };
    for (const Case& c : cases) {
        const std::string source = test::Fixture(c.file);
        // The clip information of the file as it is.
        SRipTracks tracks;
        // The clip information is first made from the file's bytes, with no clip information file
        // used. This half checks what is derived before anything is re-multiplexed.
        ASSERT_TRUE(AddTracksForStream(source, false, tracks)) << c.file;
        CFile in;
        in.OpenOrRaise(source, CFile::modeRead);
        std::unique_ptr<CLPI> clip;
        ASSERT_EQ(MakeClipInfo(tracks, in, &clip), 0) << c.file;
        std::vector<int> pids;
        for (const STREAM_INFO* info : clip->ProgramInfo.Streams.Records())
            pids.push_back(info->StreamPID);
        EXPECT_EQ(pids, c.pids) << c.file;
        // The first STC sequence must name the same PCR PID as the program map read from the file.
        EXPECT_EQ(clip->SequenceInfo.StcSequences.GetAt(0)->PcrPid, ReadPmt(in)->PcrPid);
        const STREAM_INFO* video = clip->ProgramInfo.Streams.GetAt(0);
        EXPECT_EQ(video->VideoFormat, 6) << "1920x1080 progressive, from the SPS";
        EXPECT_EQ(video->FrameRate, 1) << "24000/1001";
        // The code 3 is the one AsClipInformation below gives to a 16:9 aspect.
        EXPECT_EQ(video->AspectRatio, 3);
        const STREAM_INFO* audio = clip->ProgramInfo.Streams.GetAt(1);
        // By the mapping in AsClipInformation, 3 means two channels and 1 means 48 kHz.
        EXPECT_EQ(audio->PresentationType, 3);
        EXPECT_EQ(audio->SamplingFrequency, 1);
        // ffmpeg leaves every arrival time stamp 0: the rate is the highest a disc allows.
        EXPECT_EQ(clip->ClipInfo.TsRecordingRate, 6000000u);
        ASSERT_EQ(clip->Cpi.EpMap.GetCount(), 1);
        EXPECT_EQ(clip->Cpi.EpMap.GetAt(0)->KeyPoints.GetCount(), 4) << "a key frame a second";

        // Re-multiplexed: a stream file that passes the checker, with the same frames (the PG
        // track without the display set that never clears).
        test::TempDir dir;
        SRipTracks remuxed;
        // The second half re-multiplexes the same file, again without clip information, and checks
        // the new file and its new clip information together.
        ASSERT_EQ(Remux(source, false, dir / "out.m2ts", dir / "out.clpi", remuxed), 0);
        CFile out;
        out.OpenOrRaise(dir / "out.m2ts", CFile::modeRead);
        const auto written = ReadClip(dir / "out.clpi");
        const VerifyReport report = VerifyStreamFile(out, written.get());
        EXPECT_TRUE(report.Ok()) << c.file << report.ToJson().dump(1);
        const std::string before = test::FrameCrc(source);
        const std::string after = test::FrameCrc(dir / "out.m2ts");
        // Streams 0 and 1 must match line for line. Stream 2, the PG track, is handled below
        // because it may lose lines.
        for (std::string stream : {"0,", "1,"})
            EXPECT_EQ(Lines(after, stream), Lines(before, stream)) << c.file << " " << stream;
        const auto pgBefore = Lines(before, "2,"), pgAfter = Lines(after, "2,");
        // Only the file with a PG track has stream-2 lines, so the check is skipped for the other
        // file.
        if (!pgBefore.empty()) {
            ASSERT_EQ(pgAfter.size(), pgBefore.size() - 5) << "the last display set goes";
            // The shorter list is compared with the start of the longer one, so the five lines
            // dropped must be the last five.
            EXPECT_TRUE(std::equal(pgAfter.begin(), pgAfter.end(), pgBefore.begin()));
        }
    }
}

TEST(Remux, LpcmAttributesFromItsAudioDataHeader) {
    // An audio-only clip: application type 7 at 48 Mbit/s, key points on the LPCM track.
    const std::string source = test::Fixture("mux/lpcm.m2ts");
    const std::unique_ptr<CLPI> clip = ClipInfoOf(source);
    ASSERT_TRUE(clip);
    // 7 is the application type that ApplicationType gives an audio-only PID list.
    EXPECT_EQ(clip->ClipInfo.ApplicationType, 7);
    ASSERT_EQ(clip->ProgramInfo.Streams.GetCount(), 1);
    const STREAM_INFO* audio = clip->ProgramInfo.Streams.GetAt(0);
    // 0x80 is the coding type that AsClipInformation below gives to pcm_bluray.
    EXPECT_EQ(audio->StreamCodingType, 0x80);
    EXPECT_EQ(audio->PresentationType, 3);
    EXPECT_EQ(audio->SamplingFrequency, 1);
    ASSERT_EQ(clip->Cpi.EpMap.GetCount(), 1);
    EXPECT_EQ(clip->Cpi.EpMap.GetAt(0)->EpStreamType, 3);
    EXPECT_EQ(clip->Cpi.EpMap.GetAt(0)->KeyPoints.GetCount(), 2);  // 0 and 0.5 s of 1 s

    test::TempDir dir;
    SRipTracks remuxed;
    ASSERT_EQ(Remux(source, false, dir / "out.m2ts", dir / "out.clpi", remuxed), 0);
    CFile out;
    out.OpenOrRaise(dir / "out.m2ts", CFile::modeRead);
    const auto written = ReadClip(dir / "out.clpi");
    EXPECT_TRUE(VerifyStreamFile(out, written.get()).Ok());
    // With a single stream, the whole CRC output is compared instead of per-stream lines.
    EXPECT_EQ(test::FrameCrc(dir / "out.m2ts"), test::FrameCrc(source));
}

// PIDs that carry a PCR, with the number of PCRs each.
std::map<int, int> PcrsByPid(const std::string& path) {
    // Steps through whole 192-byte units; a trailing partial unit is ignored. p skips the 4-byte
    // arrival header. A PCR is counted when the sync byte is 0x47, an adaptation field is present
    // (0x20), its length is at least 7 (the flags byte plus six PCR bytes), and the PCR flag
    // (0x10) is set. The PID is the low 5 bits of byte 1 followed by byte 2.
    const std::vector<uint8_t> data = ReadWholeFile(path);
    std::map<int, int> pcrs;
    for (size_t at = 0; at + 192 <= data.size(); at += 192) {
        const uint8_t* p = data.data() + at + 4;
        if (p[0] == 0x47 && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10))
            ++pcrs[(p[1] & 0x1F) << 8 | p[2]];
    }
    return pcrs;
}

// The clip-information codes of what ffprobe reports of a stream (foreign/attributes.json).
STREAM_INFO AsClipInformation(const Json& probed) {
    // The lookup tables turn ffprobe's codec names and frame-rate fractions into clip information
    // codes. Any value outside the tables makes at() throw, which fails the test instead of
    // falling to a default.
    static const std::map<std::string, uint8_t> kTypes = {{"mpeg2video", 0x02}, {"h264", 0x1B},
                                                          {"pcm_bluray", 0x80}, {"ac3", 0x81},
                                                          {"dts", 0x82},        {"eac3", 0x84}};
    static const std::map<std::string, uint8_t> kRates = {{"24000/1001", 1}, {"24/1", 2},
                                                          {"25/1", 3},       {"30000/1001", 4},
                                                          {"50/1", 6},       {"60000/1001", 7}};
    STREAM_INFO info;
    // The PID is stored as a hexadecimal string, so it is parsed in base 16.
    info.StreamPID = uint16_t(std::stoi(probed["pid"].get<std::string>(), nullptr, 16));
    info.StreamCodingType = kTypes.at(probed["codec"].get<std::string>());
    // A width marks a video stream; otherwise the entry is read as audio.
    if (probed.contains("width")) {
        const int width = probed["width"], height = probed["height"];
        const bool interlaced = probed["field_order"] != "progressive";
        const std::map<std::pair<int, bool>, uint8_t> kFormats = {
            {{480, true}, 1},  {{576, true}, 2},   {{480, false}, 3}, {{1080, true}, 4},
            {{720, false}, 5}, {{1080, false}, 6}, {{576, false}, 7}};
        // Lookups use height and interlacing. Width 1280 always counts as progressive, so 1280×720
        // maps to 5. For example, 720×576 with a field order other than progressive gives (576,
        // true) and code 2.
        info.VideoFormat = kFormats.at({height, interlaced && width != 1280});
        info.FrameRate = kRates.at(probed["frame_rate"].get<std::string>());
        // Any aspect other than "16:9" becomes 2.
        info.AspectRatio = probed["aspect"] == "16:9" ? 3 : 2;
    } else {
        const int channels = probed["channels"];
        // One channel gives 1, two give 3, and any other count, such as six, gives 6.
        info.PresentationType = channels == 1 ? 1 : channels == 2 ? 3 : 6;
        // Any rate other than 48000 gives 0.
        info.SamplingFrequency = probed["sample_rate"] == "48000" ? 1 : 0;
    }
    return info;
}

TEST(Remux, ForeignStreamFilesDescribedAsFfprobeSeesThemAndWithoutStaleClocks) {
    const std::vector<uint8_t> text = ReadWholeFile(test::Fixture("foreign/attributes.json"));
    const Json table = Json::parse(text.begin(), text.end());
    for (const char* name :
         {"mpeg2_576i_ac3.m2ts", "mpeg2_576p_dts.m2ts", "mpeg2_480i_eac3.m2ts", "avc_lpcm.m2ts"}) {
        SCOPED_TRACE(name);
        const std::string source = test::Fixture(std::string("foreign/") + name);
        const std::unique_ptr<CLPI> clip = ClipInfoOf(source);
        ASSERT_TRUE(clip);
        std::vector<STREAM_INFO> probed;
        // probed is filled completely before any pointers into it are taken. Growing it after that
        // point could move its elements and leave the pointers dangling.
        for (const Json& stream : table[name]) probed.push_back(AsClipInformation(stream));
        std::vector<const STREAM_INFO*> expected;
        for (const STREAM_INFO& info : probed) expected.push_back(&info);
        ExpectStreams(*clip, expected);
        // The program map's ISO 639 descriptor names the language.
        for (size_t i = 0; i < table[name].size(); ++i) {
            if (table[name][i].contains("language")) {
                EXPECT_EQ(clip->ProgramInfo.Streams.GetAt(int(i))->Language(),
                          table[name][i]["language"].get<std::string>());
            }
        }

        // ffmpeg puts PCRs on the video PID (or the audio PID alone); re-multiplexed, only the
        // PCR PID carries them.
        EXPECT_EQ(PcrsByPid(source).count(0x1001), 0u);
        test::TempDir dir;
        SRipTracks remuxed;
        ASSERT_EQ(Remux(source, false, dir / "out.m2ts", dir / "out.clpi", remuxed), 0);
        // After re-multiplexing, exactly one PID carries PCRs: 0x1001, which the source never used
        // for them.
        const std::map<int, int> pcrs = PcrsByPid(dir / "out.m2ts");
        ASSERT_EQ(pcrs.size(), 1u);
        EXPECT_EQ(pcrs.begin()->first, 0x1001);
        CFile out;
        out.OpenOrRaise(dir / "out.m2ts", CFile::modeRead);
        const auto written = ReadClip(dir / "out.clpi");
        const VerifyReport report = VerifyStreamFile(out, written.get());
        EXPECT_TRUE(report.Ok()) << report.ToJson().dump(1);
        const std::string before = test::FrameCrc(source), after = test::FrameCrc(dir / "out.m2ts");
        // A non-empty CRC keeps the per-stream comparisons from passing on empty output.
        EXPECT_FALSE(after.empty());
        EXPECT_EQ(Lines(after, "0,"), Lines(before, "0,"));
        EXPECT_EQ(Lines(after, "1,"), Lines(before, "1,"));
    }
}

TEST(Remux, TsMuxerStreamFileDescribedAsTsMuxerDescribesIt) {
    // The fixture disc's stream file without its clip information: what its own bytes say
    // agrees with what tsMuxer wrote.
    const std::string source = test::Fixture("disc-avc1080p24-ac3/BDMV/STREAM/00000.m2ts");
    const auto original = ReadClip(test::Fixture("disc-avc1080p24-ac3/BDMV/CLIPINF/00000.clpi"));
    // The clip information derived from the stream alone is compared with the tsMuxer file on the
    // same disc: attributes through ExpectStreams, then languages by index.
    const std::unique_ptr<CLPI> clip = ClipInfoOf(source);
    ASSERT_TRUE(clip);
    ExpectStreams(*clip, StreamsOf(*original));
    for (int i = 0; i < clip->ProgramInfo.Streams.GetCount(); ++i)
        EXPECT_EQ(clip->ProgramInfo.Streams.GetAt(i)->Language(),
                  original->ProgramInfo.Streams.GetAt(i)->Language());
}

}  // namespace
}  // namespace vx
