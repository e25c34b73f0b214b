// Streams that never came off a disc, as a new user brings them (the fixtures of
// tools/make_foreign_fixtures.sh): PGS files of other writers, a WAV file without a channel mask,
// 20-bit samples, and formats a disc does not carry. Judged by our checker, by ffmpeg and by
// libbluray.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/bytes.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// The PTS of every presentation composition segment of a .sup file, in file order.
std::vector<int64_t> CompositionTimes(const std::string& path) {
    const std::vector<uint8_t> data = ReadWholeFile(path);
    std::vector<int64_t> times;
    for (size_t at = 0; at + 13 <= data.size(); at += 13 + ReadBE16(data.data() + at + 11))
        if (data[at + 10] == 0x16)
            times.push_back(ReadBE32(data.data() + at + 2));
    return times;
}

struct ProbedPacket {
    int64_t pts = 0;
    int64_t dts = 0;
    uint8_t first = 0;  // the first byte of the payload: the first segment's type
};

// The subtitle packets of a stream file as ffprobe demuxes them.
std::vector<ProbedPacket> ProbeSubtitles(const std::string& path) {
    const std::string text = test::CommandOutput(
        "ffprobe -v error -select_streams s -show_entries packet=pts,dts,data -show_data -of "
        "json " +
        test::ShellQuote(path));
    std::vector<ProbedPacket> packets;
    if (text.empty())
        ADD_FAILURE() << "ffprobe failed on " << path;
    const Json probed = Json::parse(text.empty() ? "{}" : text);
    for (const Json& p : probed.value("packets", Json::array())) {
        ProbedPacket packet;
        packet.pts = p.value("pts", int64_t(-1));
        packet.dts = p.value("dts", packet.pts);
        // "00000000: 1600 1380 ...": the dump's first byte.
        const std::string data = p.value("data", std::string());
        const size_t colon = data.find(": ");
        if (colon != std::string::npos)
            packet.first = uint8_t(std::stoi(data.substr(colon + 2, 2), nullptr, 16));
        packets.push_back(packet);
    }
    return packets;
}

// The presentation times (90 kHz) of the PG plane flushes of a run through libbluray.
std::vector<int64_t> PgFlushTimes(const std::string& disc) {
    // libbluray 1.3.4 loses a few bytes of each PG display set it decodes: the leak checker is
    // off for this run.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("detect_leaks=0").c_str(), 1);
    const auto run = test::RunVexilla({"play", disc, "--json"});
    if (options != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<int64_t> times;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        const Json event = Json::parse(line);
        if (event.value("event", "") == "FLUSH" && event.value("plane", "") == "PG" &&
            event.contains("pts"))
            times.push_back(event["pts"].get<int64_t>());
    }
    return times;
}

TEST(ForeignStreams, SubtitlesOfOtherWritersPlayAtTheirTimes) {
    const char* files[] = {"sup/ffmpeg.sup", "sup/mkvextract.sup", "sup/zero-start.sup",
                           "third-party/sup/test.sup"};
    const std::string video = test::Fixture("mux/avc_ac3.m2ts");
    std::optional<int64_t> commonOffset;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        test::TempDir dir;
        fs::copy_file(test::Fixture(file), dir / "sub.sup");
        auto mux = test::RunVexilla({"mux", "-o", dir / "out.m2ts", video, dir / "sub.sup"});
        ASSERT_EQ(mux.exitCode, 0) << mux.err;
        auto verify = test::RunVexilla({"verify", dir / "out.m2ts", "--clpi", dir / "out.clpi"});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;

        // Decode order on the PID, and every display set at its source time (one offset for
        // all: where the clip starts).
        const std::vector<ProbedPacket> packets = ProbeSubtitles(dir / "out.m2ts");
        ASSERT_FALSE(packets.empty());
        std::vector<int64_t> compositions;
        for (size_t i = 0; i < packets.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(packets[i].dts, packets[i - 1].dts) << "packet " << i;
            }
            EXPECT_LE(packets[i].dts, packets[i].pts) << "packet " << i;
            if (packets[i].first == 0x16)
                compositions.push_back(packets[i].pts);
        }
        const std::vector<int64_t> source = CompositionTimes(test::Fixture(file));
        ASSERT_FALSE(source.empty());
        // The stream file's tracks end with its video: display sets after it are not carried.
        ASSERT_GE(compositions.size(), 3u);
        ASSERT_LE(compositions.size(), source.size());
        const int64_t offset = compositions[0] - source[0];
        for (size_t k = 0; k < compositions.size(); ++k)
            EXPECT_EQ(compositions[k] - source[k], offset) << "display set " << k;
        if (commonOffset) {
            EXPECT_EQ(offset, *commonOffset) << "every file placed at the same clip start";
        }
        commonOffset = offset;

        // libbluray draws each display set on the PG plane at its time.
        const std::string bdmv = test::CopyFixtureDisc(dir.Path(), true);
        for (const char* sub : {"/BACKUP/CLIPINF", "/BACKUP/PLAYLIST"})
            fs::create_directory(bdmv + sub);
        const auto story = test::RunVexilla({"story", "-o", bdmv, "--clip", "3", "--playlist", "0",
                                             "--tracks", "0x1011", video, dir / "sub.sup"});
        ASSERT_EQ(story.exitCode, 0) << story.err;
        const std::vector<int64_t> drawn = PgFlushTimes(dir.Path());
        const std::vector<ProbedPacket> played = ProbeSubtitles(bdmv + "/STREAM/00003.m2ts");
        std::vector<int64_t> expected;
        for (const ProbedPacket& p : played)
            if (p.first == 0x16)
                expected.push_back(p.pts);
        ASSERT_GE(drawn.size(), 3u);
        for (size_t k = 0; k < std::min(drawn.size(), expected.size()); ++k)
            EXPECT_EQ(drawn[k], expected[k]) << "flush " << k;
    }
}

TEST(ForeignStreams, VerifyCatchesSegmentsOutOfDecodeOrder) {
    // Our own output with a pair of segments swapped: the first display set's end segment sent
    // before its object, each PES packet with its own time stamps. The PG packets keep their
    // places (and continuity counters); what they carry changes order.
    test::TempDir dir;
    fs::copy_file(test::Fixture("third-party/sup/test.sup"), dir / "sub.sup");
    auto mux = test::RunVexilla(
        {"mux", "-o", dir / "out.m2ts", test::Fixture("mux/avc_ac3.m2ts"), dir / "sub.sup"});
    ASSERT_EQ(mux.exitCode, 0) << mux.err;
    std::vector<uint8_t> data = ReadWholeFile(dir / "out.m2ts");
    std::vector<uint8_t*> packets;  // the PG PID's transport packets, in file order
    for (size_t at = 0; at + 192 <= data.size(); at += 192) {
        uint8_t* p = data.data() + at + 4;
        if (((p[1] & 0x1F) << 8 | p[2]) == 0x1200)
            packets.push_back(p);
    }
    auto segmentAt = [&](size_t i) -> int {
        const uint8_t* p = packets[i];
        if (!(p[1] & 0x40))
            return -1;
        const uint8_t* pes = p + 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
        return pes[9 + pes[8]];
    };
    size_t object = 0;
    while (object < packets.size() && segmentAt(object) != 0x15) ++object;
    size_t end = object + 1;
    while (end < packets.size() && segmentAt(end) == -1) ++end;
    ASSERT_LT(end + 1, packets.size());
    ASSERT_EQ(segmentAt(end), 0x80);
    ASSERT_NE(segmentAt(end + 1), -1) << "the end segment takes one packet";
    std::vector<std::vector<uint8_t>> contents;
    contents.emplace_back(packets[end], packets[end] + 188);
    for (size_t i = object; i < end; ++i) contents.emplace_back(packets[i], packets[i] + 188);
    for (size_t k = 0; k < contents.size(); ++k) {
        uint8_t* slot = packets[object + k];
        const uint8_t counter = slot[3] & 0x0F;
        std::copy(contents[k].begin(), contents[k].end(), slot);
        slot[3] = uint8_t((slot[3] & 0xF0) | counter);
    }
    test::WriteFile(dir / "swapped.m2ts", data);

    EXPECT_EQ(test::RunVexilla({"verify", dir / "out.m2ts"}).exitCode, 0);
    const auto verify = test::RunVexilla({"verify", "--json", dir / "swapped.m2ts"});
    EXPECT_EQ(verify.exitCode, 2);
    const Json report = Json::parse(verify.out);
    std::set<std::string> failing;
    for (const Json& rule : report["rules"])
        if (!rule["ok"].get<bool>())
            failing.insert(rule["rule"].get<std::string>());
    EXPECT_EQ(failing, std::set<std::string>{"order"}) << report.dump(1);
}

// The strongest frequency (Hz) of a run of samples, by a plain DFT over whole hertz.
int StrongestFrequency(const std::vector<double>& samples, int rate, int from, int to) {
    int best = 0;
    double bestPower = -1;
    for (int f = from; f <= to; f += 10) {
        std::complex<double> sum;
        for (size_t n = 0; n < samples.size(); ++n)
            sum += samples[n] * std::polar(1.0, -2 * M_PI * f * double(n) / rate);
        if (std::norm(sum) > bestPower) {
            bestPower = std::norm(sum);
            best = f;
        }
    }
    return best;
}

// ffmpeg's decoding of the first audio stream of a stream file: interleaved 32-bit samples.
std::vector<int32_t> DecodeAudio(const std::string& path, const std::string& layout) {
    const std::string command =
        "ffmpeg -nostdin -v error -i " + test::ShellQuote(path) + " -map 0:a:0 -f s32le " +
        (layout.empty() ? "" : "-channel_layout " + layout + " ") + "-acodec pcm_s32le -";
    const std::string raw = test::CommandOutput(command);
    std::vector<int32_t> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

TEST(ForeignStreams, SixChannelWavWithoutMaskPlaysAsFivePointOne) {
    // A tone per channel, in WAV order L R C LFE Ls Rs: each comes out of ffmpeg's decoding of
    // the disc LPCM in that speaker's place.
    const int tones[6] = {300, 500, 700, 100, 900, 1100};
    for (const char* file : {"wav/six-nomask.wav", "wav/six-mask0.wav"}) {
        SCOPED_TRACE(file);
        test::TempDir dir;
        fs::copy_file(test::Fixture(file), dir / "six.wav");
        auto analyze = test::RunVexilla({"analyze", "--json", dir / "six.wav"});
        ASSERT_EQ(analyze.exitCode, 0) << analyze.err;
        const Json attributes = Json::parse(analyze.out)["Attributes"];
        EXPECT_EQ(attributes["ChannelAssignment"], 9);
        EXPECT_EQ(attributes["ChannelMapping"],
                  "L R C LFE Lb Rb (no channel mask: the default layout for 6 channels)");
        auto mux = test::RunVexilla({"mux", "-o", dir / "out.m2ts", dir / "six.wav"});
        ASSERT_EQ(mux.exitCode, 0) << mux.err;
        const std::string layout = test::CommandOutput(
            "ffprobe -v error -select_streams a:0 -show_entries stream=channels,channel_layout "
            "-of csv=p=0 " +
            test::ShellQuote(dir / "out.m2ts"));
        EXPECT_EQ(layout.substr(0, 5), "6,5.1") << layout;
        // ffmpeg gives 5.1 in its own order, L R C LFE Ls Rs: the WAV's.
        const std::vector<int32_t> samples = DecodeAudio(dir / "out.m2ts", "");
        ASSERT_GE(samples.size(), 6u * 4800);
        for (int channel = 0; channel < 6; ++channel) {
            std::vector<double> one;
            for (size_t n = 4800; n < 4800 + 2400 && 6 * n + 6 <= samples.size(); ++n)
                one.push_back(samples[6 * n + size_t(channel)] / 2147483648.0);
            EXPECT_EQ(StrongestFrequency(one, 48000, 50, 1500), tones[channel])
                << "channel " << channel;
        }
    }
}

TEST(ForeignStreams, TwentyBitSamplesComeBackWhole) {
    // 20 valid bits in 3-byte containers, written both ways a WAV file can say so: ffmpeg's
    // decoding of the disc LPCM gives every sample back.
    const std::vector<uint8_t> wav = ReadWholeFile(test::Fixture("wav/twenty-bit.wav"));
    std::vector<int32_t> written;  // as 32-bit values, the 24-bit containers shifted up
    for (size_t at = wav.size() - 48000 * 6 / 2; at + 3 <= wav.size(); at += 3)
        written.push_back(int32_t(uint32_t(wav[at]) << 8 | uint32_t(wav[at + 1]) << 16 |
                                  uint32_t(wav[at + 2]) << 24));
    for (const char* file : {"wav/twenty-bit.wav", "wav/twenty-bit-ex.wav"}) {
        SCOPED_TRACE(file);
        test::TempDir dir;
        fs::copy_file(test::Fixture(file), dir / "a.wav");
        auto mux = test::RunVexilla({"mux", "-o", dir / "out.m2ts", dir / "a.wav"});
        ASSERT_EQ(mux.exitCode, 0) << mux.err;
        const std::vector<int32_t> decoded = DecodeAudio(dir / "out.m2ts", "");
        ASSERT_EQ(decoded.size(), written.size());
        EXPECT_TRUE(decoded == written);
    }
}

TEST(ForeignStreams, FormatsADiscDoesNotCarryAreRefusedWithTheReason) {
    struct Case {
        const char* file;
        const char* says;
    } cases[] = {
        {"foreign/avc_level51.m2ts",
         "H.264 video at level 5.1: a Blu-ray disc carries H.264 up "
         "to level 4.1"},
        {"foreign/hevc.m2ts", "HEVC video: an Ultra HD Blu-ray format"},
        {"foreign/aac.m2ts", "AAC audio, which a Blu-ray disc does not carry: convert it to AC-3"},
        {"foreign/mp3.m2ts", "MP3 audio, which a Blu-ray disc does not carry: convert it to AC-3"},
        {"foreign/opus.m2ts", "Opus audio, which a Blu-ray disc does not carry"},
        {"foreign/a.aac", "AAC audio, which a Blu-ray disc does not carry"},
        {"foreign/a.mp3", "MP3 audio, which a Blu-ray disc does not carry"},
        {"foreign/a.opus", "Opus audio, which a Blu-ray disc does not carry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempDir dir;
        const std::string input = dir / fs::path(c.file).filename().string();
        fs::copy_file(test::Fixture(c.file), input);
        const auto mux = test::RunVexilla({"mux", "-o", dir / "out.m2ts", input});
        EXPECT_EQ(mux.exitCode, 2);
        EXPECT_NE(mux.err.find(c.says), std::string::npos) << mux.err;
        EXPECT_FALSE(fs::exists(dir / "out.m2ts"));
    }
}

}  // namespace
}  // namespace vx
