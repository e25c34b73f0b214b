// The conversion of video files on inputs libavformat reveals only while it reads: a transport
// stream whose program map gains an AC-3 track after the part read to find the streams.

#include <gtest/gtest.h>

#include "bdmv/json.h"
#include "media/container.h"
#include "support.h"

namespace vx {
namespace {

std::string Seed(const std::string& name) {
    return std::string(VX_FIXTURES) + "/../../fuzz/corpus/conversion/" + name;
}

// The streams of a file as ffprobe names their codecs, one a line.
std::string Codecs(const std::string& path) {
    const Json probe = Json::parse(test::CommandOutput(
        "ffprobe -v error -of json -show_entries stream=codec_name " + test::ShellQuote(path)));
    std::string codecs;
    for (const Json& stream : probe["streams"])
        codecs += stream["codec_name"].get<std::string>() + "\n";
    return codecs;
}

TEST(ContainerConversion, AStreamFoundAfterTheProbeIsLeftOutWithAWarning) {
    struct Case {
        int64_t probeSize;
        const char* codecs;   // of the converted transport stream
        const char* warning;  // "" for none
    };
    // The AC-3 track's first program map lies 10 KB into the file, behind 2.5 KB of video
    // packets. libavformat reads the whole file (the end for the duration) and finds its
    // parameters; with 4 KB of packets it sees the program map but no frame; with 2 KB it meets
    // the track only while the conversion reads.
    const std::string kLate =
        ": track 2 (ac3) first appears 1.0 s into the video, after the "
        "part of the file read to find its tracks; it is left out.";
    const std::string kBare =
        ": track 2 (ac3) was found without its sample rate in the part "
        "of the file read to find its tracks; it is left out.";
    const Case cases[] = {
        {2048, "h264\n", kLate.c_str()}, {4096, "h264\n", kBare.c_str()}, {0, "h264\nac3\n", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probeSize);
        test::TempDir work;
        SContainerOptions options;
        options.ProbeSize = c.probeSize;
        SConvertedContainer out;
        MessageCapture messages;
        ASSERT_EQ(ConvertContainer(Seed("late-stream.ts"), work.Path(), options, out),
                  resultSuccess)
            << ::testing::PrintToString(messages.Texts());
        EXPECT_EQ(Codecs(out.StreamPath), c.codecs);
        const std::vector<std::string> warnings =
            *c.warning ? std::vector<std::string>{Seed("late-stream.ts") + c.warning}
                       : std::vector<std::string>{};
        EXPECT_EQ(out.Warnings, warnings);
    }
}

}  // namespace
}  // namespace vx
