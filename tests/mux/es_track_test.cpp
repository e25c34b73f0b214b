// Elementary-stream files as tracks: clip jobs, packetization by coding type, time stamps at
// the clip start time, languages from file names.

#include "mux/es_track.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/messages.h"
#include "mux/mux_test_util.h"
#include "mux/verify.h"
#include "support.h"
#include "transport/pid.h"
#include "transport/ts_packet.h"

namespace vx {
namespace {

// Copies fixtures into a folder of their own: analysis writes its files beside them.
struct Sources {
    test::TempDir dir;
    std::string Copy(const std::string& fixture, const std::string& name) {
        const std::string path = dir / name;
        std::filesystem::copy_file(test::Fixture(fixture), path);
        return path;
    }
};

std::unique_ptr<CSource> SourceOf(const std::string& path) {
    auto source = std::make_unique<CSource>();
    source->FilePath = path;
    return source;
}

// The PES headers of the packets of pid that start one.
std::vector<std::unique_ptr<TransportPacket>> PesStarts(const std::vector<uint8_t>& file, int pid) {
    std::vector<std::unique_ptr<TransportPacket>> starts;
    for (const auto& p : test::PacketsOf(file)) {
        if (p.pid != pid || !p.unitStart)
            continue;
        auto packet = std::make_unique<TransportPacket>();
        if (packet->Parse(p.bytes + 4, kTransportPacketSize) > 0 && packet->PES_Packet)
            starts.push_back(std::move(packet));
    }
    return starts;
}

// Runs ffmpeg with the arguments; the test fails when it does not succeed.
void Ffmpeg(const std::string& arguments) {
    const std::string out =
        test::CommandOutput("ffmpeg -nostdin -v error " + arguments + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << arguments << "\n" << out;
}

// The size and checksum of every frame ffmpeg reads from one stream of a file (framecrc lines
// of that stream without their time stamps).
std::vector<std::string> SizesAndCrcs(const std::string& path, const std::string& stream) {
    std::vector<std::string> frames;
    const std::string all = test::FrameCrc(path);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(at, end - at);
        if (line.rfind(stream, 0) == 0) {
            // stream, dts, pts, duration, size, crc[, flags...]: keep size and crc.
            std::vector<std::string> fields;
            std::string field;
            for (char ch : line + ",") {
                if (ch == ',') {
                    fields.push_back(field);
                    field.clear();
                } else if (ch != ' ') {
                    field += ch;
                }
            }
            if (fields.size() >= 6)
                frames.push_back(fields[4] + " " + fields[5]);
        }
        at = end + 1;
    }
    return frames;
}

TEST(EsTrack, PacketsAnAuNeeds) {
    struct Case {
        uint8_t type;
        uint32_t size;
        bool dts;
        uint32_t packets;
    } cases[] =
        {
            {0x80, 960, false, 6},  // 5 ms of 48 kHz 16-bit stereo: 166 bytes in the first packet
            {0x80, 166, false, 1}, {0x80, 167, false, 2},
            {0x81, 767, false, 5},  // 167 in the first, then 184 each
            {0x90, 165, true, 1},  {0x90, 166, true, 2},
            {0x91, 170, false, 1}, {0x91, 0, false, 0},
        };
    for (const Case& c : cases)
        EXPECT_EQ(CFilePipe::PacketCount(c.type, c.size, c.dts), c.packets)
            << int(c.type) << " " << c.size;
}

// A PES packet spread over transport packets and read back by the transport parser: every
// packet whole, on its PID with its priority and a running counter; the first with the header
// (time stamps, stream id extension, the length counting the prefix), the data and prefix back
// in order, the last filled up with stuffing. Sizes around the first packet's room and a middle
// packet's 184 bytes.
TEST(EsTrack, PesPacketsCarryTheirDataWhole) {
    const uint8_t lpcmHeader[4] = {0x01, 0xE0, 0x31, 0x00};
    struct Layout {
        const char* name;
        uint8_t streamId, extension, priority;
        bool withDts;
        const uint8_t* prefix;
        size_t prefixSize;
    };
    const Layout layouts[] = {
        {"video", 0xE0, 0, 0, true, nullptr, 0},
        {"AC-3", 0xFD, kBaseLayerExtension, 1, false, nullptr, 0},
        {"LPCM", 0xBD, 0, 0, false, lpcmHeader, sizeof lpcmHeader},
    };
    for (const Layout& l : layouts) {
        for (size_t size : {1u, 150u, 161u, 162u, 170u, 171u, 184u, 346u, 355u, 5000u, 70000u}) {
            SCOPED_TRACE(std::string(l.name) + " " + std::to_string(size));
            std::vector<uint8_t> data(size);
            for (size_t k = 0; k < size; ++k) data[k] = uint8_t(k * 7 + 3);
            SPesLayout layout;
            layout.Pid = 0x1100;
            layout.StreamId = l.streamId;
            layout.Extension = l.extension;
            layout.Priority = l.priority;
            layout.WithDts = l.withDts;
            layout.PTS = 0x1F0000000ull + 3003;  // beyond 33 bits: the low 33 are kept
            layout.DTS = 0x1F0000000ull;
            layout.Prefix = l.prefix;
            layout.PrefixSize = l.prefixSize;
            uint8_t counter = 14;
            std::vector<uint8_t> carried;
            size_t at = 0;
            int packets = 0;
            while (at < size) {
                uint8_t out[kTransportPacketSize];
                uint32_t payload = 0;
                const size_t taken =
                    WritePesTransportPacket(layout, data.data(), size, at, counter, out, &payload);
                ASSERT_GT(taken, 0u);
                TransportPacket parsed;
                const int32_t offset = parsed.Parse(out, sizeof out);
                ASSERT_GT(offset, 0);
                EXPECT_EQ(parsed.PID, 0x1100);
                EXPECT_EQ(parsed.TransportPriority, l.priority);
                EXPECT_EQ(parsed.ContinuityCounter, (14 + packets) % 16);
                EXPECT_EQ(parsed.PayloadUnitStartIndicator, at == 0 ? 1 : 0);
                // Data fills the packet to its end: stuffing goes into the adaptation field.
                EXPECT_EQ(size_t(offset) + (at == 0 ? l.prefixSize : 0) + taken,
                          kTransportPacketSize);
                EXPECT_EQ(payload, parsed.PayloadSize());
                if (at == 0) {
                    ASSERT_TRUE(parsed.PES_Packet);
                    const PES_Packet& pes = *parsed.PES_Packet;
                    EXPECT_EQ(pes.StreamID, l.streamId);
                    EXPECT_EQ(pes.PTS, (0x1F0000000ull + 3003) & 0x1FFFFFFFFull);
                    EXPECT_EQ(pes.PTS_DTS_Flag, l.withDts ? 3 : 2);
                    if (l.withDts) {
                        EXPECT_EQ(pes.DTS, 0x1F0000000ull & 0x1FFFFFFFFull);
                    }
                    if (l.extension) {
                        EXPECT_EQ(pes.PES_ExtensionField, std::vector<uint8_t>{l.extension});
                    }
                    const size_t length = size + l.prefixSize + 3 + pes.PES_HeaderDataLength;
                    EXPECT_EQ(pes.PES_PacketLength, length < 65536 ? length : 0);
                    carried.insert(carried.end(), out + offset, out + offset + l.prefixSize);
                    carried.insert(carried.end(), out + offset + l.prefixSize,
                                   out + kTransportPacketSize);
                } else {
                    carried.insert(carried.end(), out + offset, out + kTransportPacketSize);
                }
                at += taken;
                ++packets;
            }
            std::vector<uint8_t> expected(l.prefix, l.prefix + l.prefixSize);
            expected.insert(expected.end(), data.begin(), data.end());
            EXPECT_EQ(carried, expected);
        }
    }
}

TEST(EsTrack, LanguageFromTheFileNameAndRefusals) {
    Sources s;
    struct Case {
        const char* name;
        const char* language;
    } cases[] = {{"movie_deu.ac3", "deu"}, {"movie.ac3", "eng"}, {"a_b.ac3", "eng"}};
    for (const Case& c : cases) {
        auto track = OpenRawTrack(s.Copy("es/a_stereo192.ac3", c.name));
        ASSERT_NE(track, nullptr) << c.name;
        EXPECT_EQ(track->GetLanguageText(), c.language) << c.name;
        EXPECT_TRUE(track->Primary);
    }
    MessageCapture messages;
    const std::string lonely = s.dir / "lonely.thd";
    test::WriteFile(lonely, {1, 2, 3});
    EXPECT_EQ(OpenRawTrack(lonely), nullptr);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{lonely + "\r\nCorresponding ac3 file doesn't exist! "});
}

// test.sup with the time stamps of every segment those of its display set's composition (the
// file gives its object and end segments time 0, which no decoder could meet).
std::string TimedSup(const std::string& path) {
    std::vector<uint8_t> data = ReadWholeFile(test::Fixture("third-party/sup/test.sup"));
    uint32_t pts = 0;
    for (size_t at = 0; at + 13 <= data.size(); at += 13 + ReadBE16(&data[at + 11])) {
        if (data[at + 10] == 0x16)
            pts = ReadBE32(&data[at + 2]);
        WriteBE32(&data[at + 2], pts);
        WriteBE32(&data[at + 6], 0);
    }
    test::WriteFile(path, data);
    return path;
}

TEST(EsTrack, ClipOfPgAndAudioSourcesAtTheClipStartTime) {
    Sources s;
    const auto pg1 = SourceOf(TimedSup(s.dir / "a.sup"));
    const auto pg2 = SourceOf(TimedSup(s.dir / "b.sup"));
    const auto ac3 = SourceOf(s.Copy("es/a_stereo192.ac3", "a.ac3"));
    CClip clip;
    clip.Kind = 7;
    ASSERT_EQ(clip.AddSource(*pg1), 0);
    ASSERT_EQ(clip.AddSource(*ac3), 0);
    ASSERT_EQ(clip.AddSource(*pg2), 0);
    ASSERT_EQ(clip.Mux(s.dir / "out.m2ts", s.dir / "out.clpi"), 0);
    ASSERT_EQ(clip.Prepared.size(), 3u);
    EXPECT_EQ(clip.Prepared[0]->PID, 0x1100);  // audio before PG, PGs in the order added
    EXPECT_EQ(clip.Prepared[1]->PID, 0x1200);
    EXPECT_EQ(clip.Prepared[2]->PID, 0x1201);

    CFile file;
    file.OpenOrRaise(s.dir / "out.m2ts", CFile::modeRead);
    const std::vector<uint8_t> data = ReadWholeFile(s.dir / "out.clpi");
    CLPI info;
    ASSERT_GT(info.Parse(data.data(), data.size()), 0);
    const VerifyReport report = VerifyStreamFile(file, &info);
    EXPECT_TRUE(report.Ok()) << report.ToJson().dump(1);

    // The first AC-3 frame (131,070 in the analysed stream) lands on the clip start time.
    const std::vector<uint8_t> stream = ReadWholeFile(s.dir / "out.m2ts");
    const auto audio = PesStarts(stream, 0x1100);
    ASSERT_EQ(audio.size(), 125u);
    EXPECT_EQ(audio[0]->PES_Packet->PTS, uint64_t(ClipStartTime()));
    EXPECT_EQ(audio[0]->PES_Packet->PTS_DTS_Flag, 2);
    EXPECT_EQ(audio[0]->PES_Packet->StreamID, 0xFD);
    ASSERT_EQ(audio[0]->PES_Packet->PES_ExtensionField.size(), 1u);
    EXPECT_EQ(audio[0]->PES_Packet->PES_ExtensionField[0], 0x71);
    EXPECT_EQ(audio[0]->TransportPriority, 1);
    EXPECT_EQ(audio[1]->PES_Packet->PTS - audio[0]->PES_Packet->PTS, 2880u);
    // PG: a PCS, WDS or ODS carries PTS and DTS, a PDS or END only a PTS.
    const auto pg = PesStarts(stream, 0x1200);
    ASSERT_EQ(pg.size(), 16u);
    const int flags[] = {3, 3, 2, 3, 2};  // PCS, WDS, PDS, ODS, END
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pg[size_t(i)]->PES_Packet->PTS_DTS_Flag, flags[i]) << i;
        EXPECT_EQ(pg[size_t(i)]->PES_Packet->StreamID, 0xBD);
    }
    // ffmpeg reads back the AC-3 frames and PG segments of the sources, byte for byte.
    EXPECT_EQ(SizesAndCrcs(s.dir / "out.m2ts", "0,"), SizesAndCrcs(ac3->FilePath, "0,"));
    EXPECT_EQ(SizesAndCrcs(s.dir / "out.m2ts", "1,"), SizesAndCrcs(pg1->FilePath, "0,"));
    EXPECT_EQ(SizesAndCrcs(s.dir / "out.m2ts", "2,"), SizesAndCrcs(pg2->FilePath, "0,"));
}

// Decoded by ffmpeg to 16-bit samples, interleaved in ffmpeg's (and WAV's) channel order.
std::string DecodedSamples(const std::string& path) {
    return test::CommandOutput("ffmpeg -nostdin -v error -i " + test::ShellQuote(path) +
                               " -f s16le - | md5sum");
}

TEST(EsTrack, LpcmSamplesComeBackAsTheWavHoldsThem) {
    // One tone per channel, so that a channel in the wrong place changes the samples.
    struct Case {
        const char* name;
        const char* make;   // ffmpeg arguments, or null for the fixture
        const char* shape;  // bytes the file must hold at its start or at 12
        uint32_t auBytes;
        std::vector<uint8_t> lpcmHeader;
    } cases[] = {
        {"fixture", nullptr, "RIFF", 960, {0x03, 0xC0, 0x31, 0x40}},  // stereo, 48 kHz, 16 bits
        // Broadcast WAV as audio workstations write it: JUNK and bext before "fmt ".
        {"bwf", "-f lavfi -i sine=f=440:r=48000:d=0.5 -ac 2 -c:a pcm_s16le -rf64 auto -write_bext 1",
         "JUNK", 960, {0x03, 0xC0, 0x31, 0x40}},
        // RF64: sizes in the ds64 chunk.
        {"rf64", "-f lavfi -i sine=f=440:r=48000:d=0.5 -ac 2 -c:a pcm_s24le -rf64 always", "RF64",
         1440, {0x05, 0xA0, 0x31, 0xC0}},  // 24 bits
        {"5.1",
         "-f lavfi -i \"aevalsrc=exprs=sin(100*t)|sin(300*t)|sin(500*t)|sin(700*t)|sin(900*t)|"
         "sin(1100*t):c=5.1:s=48000:d=0.5\" -c:a pcm_s16le",
         "RIFF", 2880, {0x0B, 0x40, 0x91, 0x40}},  // 3/2+LFE
        {"7.1",
         "-f lavfi -i \"aevalsrc=exprs=sin(100*t)|sin(300*t)|sin(500*t)|sin(700*t)|sin(900*t)|"
         "sin(1100*t)|sin(1300*t)|sin(1500*t):c=7.1:s=48000:d=0.5\" -c:a pcm_s16le",
         "RIFF", 3840, {0x0F, 0x00, 0xB1, 0x40}},  // 3/4+LFE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources s;
        std::string path = s.dir / "a.wav";
        if (c.make == nullptr)
            s.Copy("es/a_pcm16.wav", "a.wav");
        else
            test::CommandOutput("ffmpeg -nostdin -v error " + std::string(c.make) + " -y " +
                                test::ShellQuote(path));
        const std::vector<uint8_t> head = ReadWholeFile(path);
        ASSERT_GT(head.size(), 16u);
        const std::string shape(c.shape);
        EXPECT_TRUE(std::equal(shape.begin(), shape.end(), head.begin()) ||
                    std::equal(shape.begin(), shape.end(), head.begin() + 12));

        const auto wav = SourceOf(path);
        CClip clip;
        clip.Kind = 4;
        ASSERT_EQ(clip.AddSource(*wav), 0);
        ASSERT_EQ(clip.Mux(s.dir / "out.m2ts", s.dir / "out.clpi"), 0);
        const std::vector<uint8_t> stream = ReadWholeFile(s.dir / "out.m2ts");
        const auto starts = PesStarts(stream, 0x1100);
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts[0]->PES_Packet->StreamID, 0xBD);
        EXPECT_EQ(starts[0]->PES_Packet->PES_PacketLength, c.auBytes + 8 + 4);
        // Every PES packet starts with the 4-byte audio data header: 5 ms of bytes, channel
        // assignment and sampling frequency, bits per sample.
        const auto pes = test::PesOf(stream, 0x1100);
        ASSERT_EQ(pes[0].payload.size(), c.auBytes + 4);
        EXPECT_EQ(test::ToHex({pes[0].payload.begin(), pes[0].payload.begin() + 4}),
                  test::ToHex(c.lpcmHeader));
        const std::string original = DecodedSamples(path);
        EXPECT_FALSE(original.empty());
        EXPECT_EQ(DecodedSamples(s.dir / "out.m2ts"), original);
        CFile file;
        file.OpenOrRaise(s.dir / "out.m2ts", CFile::modeRead);
        EXPECT_TRUE(VerifyStreamFile(file).Ok());
    }
}

TEST(EsTrack, Ac3AloneComesBackByteForByteAndEndsOneFrameLate) {
    struct Case {
        const char* fixture;
        uint32_t frames;
    } cases[] = {{"es/a_stereo192.ac3", 125}, {"third-party/audio/elxarus-5.1-448k.ac3", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Sources s;
        const auto ac3 = SourceOf(s.Copy(c.fixture, "a.ac3"));
        CClip clip;
        clip.Kind = 4;
        ASSERT_EQ(clip.AddSource(*ac3), 0);
        ASSERT_EQ(clip.Mux(s.dir / "out.m2ts", s.dir / "out.clpi"), 0);
        const std::vector<uint8_t> stream = ReadWholeFile(s.dir / "out.m2ts");
        const auto pes = test::PesOf(stream, 0x1100);
        ASSERT_FALSE(pes.empty());
        if (c.frames) {
            EXPECT_EQ(pes.size(), c.frames);
        }
        // The clip ends one 32 ms frame after the last frame's PTS.
        EXPECT_EQ(clip.StartTime, ClipStartTime());
        EXPECT_EQ(uint64_t(clip.EndTime), pes.back().pts + 2880);
        Ffmpeg("-i " + test::ShellQuote(s.dir / "out.m2ts") + " -map 0:a -c copy -f ac3 -y " +
               test::ShellQuote(s.dir / "back.ac3"));
        EXPECT_TRUE(ReadWholeFile(s.dir / "back.ac3") == ReadWholeFile(ac3->FilePath));
        const std::vector<uint8_t> data = ReadWholeFile(s.dir / "out.clpi");
        CLPI info;
        ASSERT_GT(info.Parse(data.data(), data.size()), 0);
        CFile file;
        file.OpenOrRaise(s.dir / "out.m2ts", CFile::modeRead);
        const VerifyReport report = VerifyStreamFile(file, &info);
        EXPECT_TRUE(report.Ok()) << report.ToJson().dump(1);
    }
}

// TrueHD made by ffmpeg with the AC-3 file of the same name as its core.
struct TrueHdPair {
    Sources s;
    std::string thd = s.dir / "movie_fra.thd";
    std::string ac3 = s.dir / "movie_fra.ac3";
    TrueHdPair() {
        const std::string tone = "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 ";
        Ffmpeg(tone + "-c:a truehd -strict -2 -y " + test::ShellQuote(thd));
        Ffmpeg(tone + "-c:a ac3 -b:a 192k -y " + test::ShellQuote(ac3));
    }
};

TEST(EsTrack, TrueHdPairInterleavesByTimeAndKeepsEveryFrame) {
    TrueHdPair pair;
    auto track = OpenRawTrack(pair.thd);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->Source.FilePath, pair.ac3);
    EXPECT_EQ(track->Source.CompanionPath, pair.thd);
    EXPECT_EQ(track->GetCodingType(), 0x83);
    EXPECT_EQ(track->GetLanguageText(), "fra");

    // The pipe: units in presentation order, AC-3 first when both are due at once, then one end
    // unit where the later file ends, then nothing.
    std::unique_ptr<CFilePipe> pipe;
    ASSERT_EQ(OpenPipe(track->Source, {}, &pipe), 0);
    std::vector<SPipeUnit> units;
    while (const SPipeUnit* unit = pipe->NextUnit()) units.push_back(*unit);
    EXPECT_EQ(pipe->NextUnit(), nullptr);
    ASSERT_GT(units.size(), 3u);
    EXPECT_FALSE(units[0].Companion);
    EXPECT_TRUE(units[1].Companion);
    EXPECT_EQ(units[0].PTS, units[1].PTS);
    uint64_t lastAc3 = 0, lastThd = 0;
    size_t ac3Units = 0, thdUnits = 0;
    for (size_t i = 0; i + 1 < units.size(); ++i) {
        EXPECT_FALSE(units[i].End);
        if (i > 0) {
            EXPECT_LE(units[i - 1].PTS, units[i].PTS) << i;
        }
        (units[i].Companion ? lastThd : lastAc3) = units[i].PTS;
        ++(units[i].Companion ? thdUnits : ac3Units);
    }
    EXPECT_EQ(thdUnits, 360u);  // 0.3 s in 1/1200 s units
    EXPECT_EQ(units.back().PTS, std::max(lastAc3 + 2880, lastThd + 75));
    EXPECT_TRUE(units.back().End);

    // The clip: the AC-3 core on 0x76 with priority 1, TrueHD on 0x72 with priority 0, one
    // continuity counter for both on 0x1100; ffmpeg reads both back byte for byte.
    CSource source;
    source.Copy(track->Source);
    CClip clip;
    clip.Kind = 4;
    ASSERT_EQ(clip.AddSource(source), 0);
    ASSERT_EQ(clip.Mux(pair.s.dir / "out.m2ts", pair.s.dir / "out.clpi"), 0);
    const auto pes = test::PesOf(ReadWholeFile(pair.s.dir / "out.m2ts"), 0x1100);
    ASSERT_EQ(pes.size(), units.size() - 1);
    for (size_t i = 0; i < pes.size(); ++i) {
        EXPECT_EQ(pes[i].extension, units[i].Companion ? 0x72 : 0x76) << i;
        EXPECT_EQ(pes[i].priority, units[i].Companion ? 0 : 1) << i;
        EXPECT_EQ(pes[i].pts, units[i].PTS + uint64_t(ClipStartTime()) - 131070) << i;
    }
    Ffmpeg("-i " + test::ShellQuote(pair.s.dir / "out.m2ts") + " -map 0:0 -c copy -f truehd -y " +
           test::ShellQuote(pair.s.dir / "back.thd") + " -map 0:1 -c copy -f ac3 -y " +
           test::ShellQuote(pair.s.dir / "back.ac3"));
    EXPECT_TRUE(ReadWholeFile(pair.s.dir / "back.thd") == ReadWholeFile(pair.thd));
    EXPECT_TRUE(ReadWholeFile(pair.s.dir / "back.ac3") == ReadWholeFile(pair.ac3));
    const std::vector<uint8_t> data = ReadWholeFile(pair.s.dir / "out.clpi");
    CLPI info;
    ASSERT_GT(info.Parse(data.data(), data.size()), 0);
    ASSERT_EQ(info.ProgramInfo.Streams.GetCount(), 1);
    EXPECT_EQ(info.ProgramInfo.Streams.GetAt(0)->StreamCodingType, 0x83);
    CFile file;
    file.OpenOrRaise(pair.s.dir / "out.m2ts", CFile::modeRead);
    const VerifyReport report = VerifyStreamFile(file, &info);
    EXPECT_TRUE(report.Ok()) << report.ToJson().dump(1);

    // A companion that cannot be opened fails the pipe as a whole: nothing is left to read.
    MessageCapture messages;
    source.CompanionPath = pair.s.dir / "missing.thd";
    CFilePipe broken(source);
    EXPECT_EQ(broken.Open({}), 2);
    EXPECT_EQ(broken.NextUnit(), nullptr);
    EXPECT_EQ(broken.TotalBytes(), 0u);
}

TEST(EsTrack, Eac3PairKeepsBothLayers) {
    // An AC-3 core frame and an E-AC-3 frame in every 32 ms, as a Blu-ray E-AC-3 file has them.
    Sources s;
    const std::string tone = "-f lavfi -i sine=f=1000:r=48000:d=0.2 ";
    Ffmpeg(tone + "-ac 2 -c:a ac3 -b:a 192k -f ac3 -y " + test::ShellQuote(s.dir / "core.ac3"));
    Ffmpeg(tone + "-ac 6 -c:a eac3 -b:a 384k -f eac3 -y " + test::ShellQuote(s.dir / "ext.eac3"));
    const std::vector<uint8_t> core = ReadWholeFile(s.dir / "core.ac3");
    const std::vector<uint8_t> extension = ReadWholeFile(s.dir / "ext.eac3");
    const size_t frames = std::min(core.size() / 768, extension.size() / 1536);
    ASSERT_GE(frames, 5u);
    std::vector<uint8_t> pair;
    for (size_t i = 0; i < frames; ++i) {
        pair.insert(pair.end(), core.begin() + long(i * 768), core.begin() + long(i * 768 + 768));
        pair.insert(pair.end(), extension.begin() + long(i * 1536),
                    extension.begin() + long(i * 1536 + 1536));
    }
    test::WriteFile(s.dir / "pair.eac3", pair);
    auto track = OpenRawTrack(s.dir / "pair.eac3");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->GetCodingType(), 0x84);
    CClip clip;
    clip.Kind = 4;
    ASSERT_EQ(clip.AddSource(track->Source), 0);
    ASSERT_EQ(clip.Mux(s.dir / "out.m2ts", s.dir / "out.clpi"), 0);
    const auto pes = test::PesOf(ReadWholeFile(s.dir / "out.m2ts"), 0x1100);
    ASSERT_EQ(pes.size(), 2 * frames);
    for (size_t i = 0; i < pes.size(); ++i) {
        EXPECT_EQ(pes[i].extension, i % 2 ? 0x72 : 0x71) << i;
        EXPECT_EQ(pes[i].priority, i % 2 ? 0 : 1) << i;
    }
    EXPECT_TRUE(test::Joined(pes) == pair);
    CFile file;
    file.OpenOrRaise(s.dir / "out.m2ts", CFile::modeRead);
    EXPECT_TRUE(VerifyStreamFile(file).Ok());
}

TEST(EsTrack, TimeStampsBeforeZeroEndTheTrack) {
    // A clip start before zero gives the first AU a negative time: the track cannot prepare.
    Sources s;
    const auto ac3 = SourceOf(s.Copy("es/a_stereo192.ac3", "a.ac3"));
    SetClipStartTime(-1);
    MessageCapture messages;
    CClip clip;
    ASSERT_EQ(clip.AddSource(*ac3), 0);
    EXPECT_EQ(clip.Mux(s.dir / "out.m2ts", s.dir / "out.clpi"), 2);
    SetClipStartTime(kDefaultClipStartTime);
    ASSERT_FALSE(messages.Texts().empty());
    EXPECT_EQ(messages.Texts()[0],
              "Wrong AU's start time: DTS(131070), PTS(131070), Start Offset(fffffffffffe0001) ");
    EXPECT_FALSE(FileExists(s.dir / "out.m2ts"));
}

TEST(EsTrack, DescriptionsAndStandIns) {
    Sources s;
    auto ac3 = OpenRawTrack(s.Copy("es/a_stereo192.ac3", "movie_deu.ac3"));
    auto pg = OpenRawTrack(TimedSup(s.dir / "subs.sup"));
    ASSERT_NE(ac3, nullptr);
    ASSERT_NE(pg, nullptr);
    auto standIn = SRawTrack::StandIn(*ac3);
    ac3->PID = 0x1100;
    standIn->PID = 0x1101;
    struct Case {
        const SRawTrack* track;
        bool withFolder;
        std::string text;
    } cases[] = {
        {ac3.get(), false, "movie_deu.ac3, deu"},
        {ac3.get(), true, s.dir / "movie_deu.ac3, deu"},
        {pg.get(), false, "subs.sup, eng"},
        {standIn.get(), false, "Empty track(movie_deu.ac3, deu)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.track->Describe(c.withFolder), c.text);
    EXPECT_EQ(pg->GetAttributeText(), "128x64 24");  // frame-rate code 2
    EXPECT_EQ(standIn->GetAttributeText(), ac3->GetAttributeText());

    // A stand-in describes itself as its partner does, under its own PID, and has no data.
    ESI mine, partners;
    standIn->FillEsi(mine);
    ac3->FillEsi(partners);
    EXPECT_EQ(mine.ElementaryPid, 0x1101);
    EXPECT_EQ(mine.StreamType, partners.StreamType);
    ASSERT_TRUE(mine.Iso639LanguageDescriptor.has_value());
    EXPECT_EQ(mine.Iso639LanguageDescriptor->Language, partners.Iso639LanguageDescriptor->Language);
    EXPECT_TRUE(standIn->Prepare());
    EXPECT_EQ(standIn->Descriptions.size(), 1u);
    EXPECT_EQ(standIn->CurrentAu(), nullptr);
}

TEST(EsTrack, MenuClipIsMadeOnce) {
    CClip clip;
    EXPECT_TRUE(clip.MakeMenuClip());
    EXPECT_EQ(clip.Kind, CClip::kMenuClip);
    ASSERT_NE(clip.Lists[3], nullptr);
    EXPECT_FALSE(clip.MakeMenuClip());
}

}  // namespace
}  // namespace vx
