// Attributes read from a stream's own bytes: headers made bit by bit where no file of the format
// is at hand (no encoder at hand writes VC-1; DTS and AC-3 headers with every channel
// arrangement), and streams ffmpeg makes whose program map is then made to lie, through
// `vexilla clipinfo` and `vexilla mux`.

#include "mux/es_attributes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "bdmv/clpi.h"
#include "foundation/file.h"
#include "streams/coding_types.h"
#include "support.h"
#include "transport/probes.h"
#include "transport/psi.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Big-endian bits, most significant first.
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 8;
    Bits& Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << (7 - used++));
        }
        return *this;
    }
};

struct Vc1 {
    uint32_t width, height;
    bool interlaced;
    bool display;         // a display extension with the coded size
    int aspectCode;       // sample aspect ratio code, 0 for none
    int rateNumerator;    // FRAMERATENR, 0 for no frame rate
    int rateDenominator;  // FRAMERATEDR: 1 (x1000) or 2 (x1001)
};

std::vector<uint8_t> Vc1SequenceHeader(const Vc1& v) {
    Bits b;
    b.bytes = {0x00, 0x00, 0x01, 0x0F};
    b.Put(3, 2).Put(3, 3).Put(1, 2).Put(7, 3).Put(31, 5).Put(0, 1);  // profile ... postproc
    b.Put(v.width / 2 - 1, 12).Put(v.height / 2 - 1, 12);
    b.Put(0, 1).Put(v.interlaced, 1).Put(0, 4);
    b.Put(v.display, 1);
    if (v.display) {
        b.Put(v.width - 1, 14).Put(v.height - 1, 14);
        b.Put(v.aspectCode != 0, 1);
        if (v.aspectCode != 0)
            b.Put(uint32_t(v.aspectCode), 4);
        b.Put(v.rateNumerator != 0, 1);
        if (v.rateNumerator != 0)
            b.Put(0, 1).Put(uint32_t(v.rateNumerator), 8).Put(uint32_t(v.rateDenominator), 4);
    }
    b.Put(0, 16);  // the rest of the header
    return b.bytes;
}

TEST(EsAttributes, Vc1SequenceHeader) {
    struct Case {
        Vc1 header;
        uint8_t format, rate, aspect;
    } cases[] = {
        {{1920, 1080, true, true, 1, 3, 2}, 4, 4, 3},   // 1080i 29.97, square samples
        {{1920, 1080, false, true, 1, 1, 2}, 6, 1, 3},  // 1080p 23.976
        {{720, 480, true, true, 3, 3, 2}, 1, 4, 2},     // 480i, 10:11 samples: 4:3
        {{720, 576, false, true, 4, 2, 1}, 7, 3, 3},    // 576p 25, 16:11 samples: 16:9
        {{1280, 720, false, false, 0, 0, 0}, 5, 0, 3},  // no display extension: no rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.width * 10000 + c.header.height);
        std::vector<uint8_t> data = {0x00, 0x00, 0x01, 0x0E, 0x55};  // an entry point before it
        const std::vector<uint8_t> header = Vc1SequenceHeader(c.header);
        data.insert(data.end(), header.begin(), header.end());
        VideoAttributes a;
        ASSERT_TRUE(ReadVideoAttributes(coding::kVc1, data.data(), data.size(), &a));
        EXPECT_EQ(a.VideoFormat, c.format);
        EXPECT_EQ(a.FrameRate, c.rate);
        EXPECT_EQ(a.AspectRatio, c.aspect);
    }
    // Simple and main profiles carry no sequence header in the stream.
    std::vector<uint8_t> simple = Vc1SequenceHeader({1920, 1080, false, false, 0, 0, 0});
    simple[4] &= 0x3F;
    VideoAttributes a;
    EXPECT_FALSE(ReadVideoAttributes(coding::kVc1, simple.data(), simple.size(), &a));
}

std::vector<uint8_t> DtsCoreHeader(uint32_t amode, uint32_t sfreq, uint32_t lff) {
    Bits b;
    b.bytes = {0x7F, 0xFE, 0x80, 0x01};
    b.Put(1, 1).Put(31, 5).Put(0, 1).Put(15, 7).Put(2012, 14);  // normal frame of 16 blocks
    b.Put(amode, 6).Put(sfreq, 4).Put(24, 5);                   // 1536 kbit/s
    b.Put(0, 5).Put(0, 3).Put(0, 1).Put(0, 1).Put(lff, 2);
    b.Put(0, 32);
    return b.bytes;
}

TEST(EsAttributes, DtsCoreHeader) {
    struct Case {
        uint32_t amode, sfreq, lff;
        bool read;
        uint8_t presentation, frequency;
    } cases[] = {
        {9, 13, 2, true, 6, 1},    // 3/2 + LFE, 48 kHz
        {2, 13, 0, true, 3, 1},    // stereo
        {2, 13, 1, true, 6, 1},    // stereo + LFE
        {0, 13, 0, true, 1, 1},    // mono
        {0, 13, 1, true, 6, 1},    // mono + LFE
        {0, 13, 3, true, 1, 1},    // LFF 3 is no LFE
        {5, 13, 0, true, 6, 1},    // 3/0
        {9, 8, 2, true, 6, 0},     // 44.1 kHz: no disc code
        {20, 13, 0, false, 0, 0},  // user-defined arrangement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amode * 100 + c.sfreq);
        std::vector<uint8_t> data = {0xFF, 0x7F};  // bytes before the frame
        const std::vector<uint8_t> header = DtsCoreHeader(c.amode, c.sfreq, c.lff);
        data.insert(data.end(), header.begin(), header.end());
        uint8_t presentation = 0, frequency = 0;
        ASSERT_EQ(ReadDtsAttributes(data.data(), data.size(), &presentation, &frequency), c.read);
        EXPECT_EQ(presentation, c.presentation);
        EXPECT_EQ(frequency, c.frequency);
    }
}

// An AC-3 syncframe's first bytes: sync word, CRC, fscod and frmsizecod, bsid 8 and bsmod 0,
// acmod, the mix levels and surround mode acmod calls for (all 0), lfeon.
std::vector<uint8_t> Ac3Header(uint32_t fscod, uint32_t acmod, bool lfe) {
    Bits b;
    b.bytes = {0x0B, 0x77, 0x00, 0x00};
    b.Put(fscod, 2).Put(14, 6).Put(8, 5).Put(0, 3).Put(acmod, 3);
    if ((acmod & 1) && acmod != 1)
        b.Put(0, 2);
    if (acmod & 4)
        b.Put(0, 2);
    if (acmod == 2)
        b.Put(0, 2);
    b.Put(lfe, 1).Put(0, 16);
    return b.bytes;
}

// An E-AC-3 syncframe's first bytes: strmtyp, substreamid, frmsiz, fscod, numblkscod, acmod,
// lfeon, bsid 16.
std::vector<uint8_t> Eac3Header(uint32_t acmod, bool lfe) {
    Bits b;
    b.bytes = {0x0B, 0x77};
    b.Put(0, 2).Put(0, 3).Put(383, 11).Put(0, 2).Put(3, 2).Put(acmod, 3).Put(lfe, 1);
    b.Put(16, 5).Put(0, 27);
    return b.bytes;
}

TEST(EsAttributes, Ac3FrameHeaderCountsTheLfe) {
    struct Case {
        const char* what;
        std::vector<uint8_t> header;
        uint8_t presentation, frequency;
    };
    const Case cases[] = {
        {"3/2 + LFE", Ac3Header(0, 7, true), 6, 1},
        {"3/2", Ac3Header(0, 7, false), 6, 1},
        {"2/0 with its surround mode", Ac3Header(0, 2, false), 3, 1},
        {"2/0 + LFE", Ac3Header(0, 2, true), 6, 1},
        {"1/0", Ac3Header(0, 1, false), 1, 1},
        {"1/0 + LFE", Ac3Header(0, 1, true), 6, 1},
        {"2/2 + LFE at 44.1 kHz", Ac3Header(1, 6, true), 6, 0},
        {"E-AC-3 2/0", Eac3Header(2, false), 3, 1},
        {"E-AC-3 2/0 + LFE", Eac3Header(2, true), 6, 1},
        {"E-AC-3 1/0", Eac3Header(1, false), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t presentation = 0, frequency = 0;
        ASSERT_TRUE(ReadAc3Attributes(c.header.data(), c.header.size(), &presentation, &frequency));
        EXPECT_EQ(presentation, c.presentation);
        EXPECT_EQ(frequency, c.frequency);
    }
}

// num_channels as A/52 Annex A codes it: acmod's arrangements, then one channel and upper
// bounds; never the LFE.
TEST(EsAttributes, Ac3DescriptorChannels) {
    const uint8_t expected[16] = {3, 1, 3, 6, 6, 6, 6, 6, 1, 3, 6, 6, 6, 6, 0, 0};
    for (uint8_t code = 0; code < 16; ++code) {
        AC3_AUDIO_DESCRIPTOR descriptor;
        descriptor.NumChannels = code;
        EXPECT_EQ(PresentationTypeOfAc3Descriptor(descriptor), expected[code]) << int(code);
    }
}

// A stream file made by ffmpeg (MPEG-2 video, AC-3 audio) whose program map is then given
// format descriptors that say what the test wants them to say.
void WriteLyingStream(const std::string& path, const char* size, int rate, int channels,
                      const HDMV_VIDEO_REGISTRATION_DESCRIPTOR& video, uint8_t numChannels) {
    const std::string made = test::CommandOutput(
        "ffmpeg -nostdin -v error -f lavfi -i color=c=gray:size=" + std::string(size) +
            ":rate=" + std::to_string(rate) +
            ":d=0.4 -f lavfi -i sine=f=440:d=0.4:sample_rate=48000 -c:v "
            "mpeg2video -c:a ac3 -ac " +
            std::to_string(channels) + " " + test::ShellQuote(path) + " && echo made",
        true);
    ASSERT_EQ(made, "made\n");
    std::vector<uint8_t> file = ReadWholeFile(path);
    int patched = 0;
    for (size_t at = 0; at + 192 <= file.size(); at += 192) {
        uint8_t* ts = &file[at + 4];
        if ((((ts[1] & 0x1F) << 8) | ts[2]) != 0x0100 || !(ts[1] & 0x40) || (ts[3] & 0x30) != 0x10)
            continue;
        PMT pmt;
        ASSERT_GT(pmt.Parse(ts + 5, 183), 0);
        for (ESI* esi : pmt.Streams.Children()) {
            if (esi->StreamType == 0x02) {
                esi->HdmvVideoRegistrationDescriptor = video;
            } else {
                AC3_AUDIO_DESCRIPTOR ac3;
                ac3.NumChannels = numChannels;
                esi->Ac3AudioDescriptor = ac3;
            }
        }
        std::vector<uint8_t> section;
        ASSERT_GT(pmt.Build(&section), 0u);
        ASSERT_LE(section.size(), 183u);
        std::fill(ts + 4, ts + 188, 0xFF);
        ts[4] = 0;  // pointer field
        std::copy(section.begin(), section.end(), ts + 5);
        ++patched;
    }
    ASSERT_GT(patched, 0);
    test::WriteFile(path, file);
}

HDMV_VIDEO_REGISTRATION_DESCRIPTOR VideoSays(uint8_t format, uint8_t rate, uint8_t aspect) {
    HDMV_VIDEO_REGISTRATION_DESCRIPTOR d;
    d.StreamCodingType = 0x02;
    d.VideoFormat = format;
    d.FrameRate = rate;
    d.AspectRatio = aspect;
    return d;
}

// The clip information of a stream without one follows the stream's own bytes wherever the
// program map's descriptors say otherwise, with a warning naming both; a descriptor that agrees
// (num_channels 7, 3/2, over 5.1 frames) gives none. The same for the clip information and the
// program map of `mux`, and for the clip `story` makes.
TEST(AttributesFromTheStream, OverrulesAProgramMapThatLies) {
    struct Case {
        const char* what;
        const char* size;
        int rate, channels;
        HDMV_VIDEO_REGISTRATION_DESCRIPTOR video;
        uint8_t numChannels;
        uint8_t format, frameRate, aspect, presentation;  // the stream's
        std::vector<std::string> warnings;  // behind "PATH: PID "
    };
    const Case cases[] = {
        {"576p and 5.1 under 720p and 2/0", "720x576", 25, 6, VideoSays(5, 6, 3), 2, 7, 3, 2, 6,
         {"0x1011: the program map's HDMV video registration descriptor says 720p 50 16:9, the "
          "MPEG-2 sequence header says 576p 25 4:3; the stream's own bytes are taken.",
          "0x1100: the program map's AC-3 audio descriptor says stereo 48kHz, the AC-3 frame "
          "header says multi-channel 48kHz; the stream's own bytes are taken."}},
        {"720p and stereo under 576p and 3/2", "1280x720", 50, 2, VideoSays(7, 3, 2), 7, 5, 6, 3,
         3,
         {"0x1011: the program map's HDMV video registration descriptor says 576p 25 4:3, the "
          "MPEG-2 sequence header says 720p 50 16:9; the stream's own bytes are taken.",
          "0x1100: the program map's AC-3 audio descriptor says multi-channel 48kHz, the AC-3 "
          "frame header says stereo 48kHz; the stream's own bytes are taken."}},
        {"5.1 under 3/2, the video told right", "720x576", 25, 6, VideoSays(7, 3, 2), 7, 7, 3, 2,
         6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string input = dir / "input.m2ts";
        WriteLyingStream(input, c.size, c.rate, c.channels, c.video, c.numChannels);
        fs::create_directories(dir / "BDMV");
        for (const std::string command : {"clipinfo", "mux", "story"}) {
            SCOPED_TRACE(command);
            const std::string output = dir / "output.m2ts";
            std::string clip = dir / (command + ".clpi"), args;
            if (command == "clipinfo") {
                args = "clipinfo " + test::ShellQuote(input) + " -o " + test::ShellQuote(clip);
            } else if (command == "mux") {
                args = "mux -o " + test::ShellQuote(output) + " --clpi " + test::ShellQuote(clip) +
                       " " + test::ShellQuote(input);
            } else {
                args = "story -o " + test::ShellQuote(dir / "BDMV") +
                       " --clip 1 --playlist 1 " + test::ShellQuote(input);
                clip = dir / "BDMV/CLIPINF/00001.clpi";
            }
            // The warnings about the program map, among what the command prints on stderr.
            const std::string printed = test::CommandOutput(
                test::ShellQuote(VEXILLA_EXE) + " " + args + " 2>&1 >/dev/null");
            std::string said, expected;
            std::istringstream lines(printed);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("warning: " + input + ": PID ", 0) == 0)
                    said += line + "\n";
            for (const std::string& warning : c.warnings)
                expected += "warning: " + input + ": PID " + warning + "\n";
            EXPECT_EQ(said, expected) << printed;

            CLPI record;
            const std::vector<uint8_t> bytes = ReadWholeFile(clip);
            ASSERT_GT(record.Parse(bytes.data(), bytes.size()), 0);
            std::vector<const STREAM_INFO*> streams;
            for (const STREAM_INFO* s : record.ProgramInfo.Streams.Records()) streams.push_back(s);
            ASSERT_EQ(streams.size(), 2u);
            EXPECT_EQ(streams[0]->VideoFormat, c.format);
            EXPECT_EQ(streams[0]->FrameRate, c.frameRate);
            EXPECT_EQ(streams[0]->AspectRatio, c.aspect);
            EXPECT_EQ(streams[1]->PresentationType, c.presentation);
            EXPECT_EQ(streams[1]->SamplingFrequency, 1);
            if (command == "mux") {
                // What the new stream's own program map says agrees.
                CFile written;
                written.OpenOrRaise(output, CFile::modeRead);
                const std::unique_ptr<PMT> pmt = ReadPmt(written);
                ASSERT_TRUE(pmt);
                for (const STREAM_INFO* s : streams) {
                    const ESI* esi = pmt->FindStream(s->StreamPID);
                    ASSERT_NE(esi, nullptr);
                    STREAM_INFO described;
                    AttributesFromEsi(*esi, described);
                    EXPECT_FALSE(AttributesDisagree(described, *s)) << s->StreamPID;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vx
