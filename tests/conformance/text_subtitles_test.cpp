// Text subtitles of a video file drawn as presentation graphics on a new disc, as a player's
// decoder model must take them.

#include <gtest/gtest.h>

#include <fstream>

#include "bluray_harness.h"
#include "foundation/file.h"
#include "graphics/segments.h"
#include "project/new_disc.h"
#include "support.h"

namespace vx {
namespace {

// A display set as the disc carries it: when it shows and the object it draws (none: 0 x 0).
struct SShownSet {
    int64_t pts = 0;
    int width = 0, height = 0;
    size_t objectBytes = 0;
};

// The display sets of the subtitle stream of a stream file, extracted by ffmpeg.
std::vector<SShownSet> ShownSets(const test::TempDir& dir, const std::string& stream) {
    std::vector<SShownSet> sets;
    const std::string sup = dir / "pg.sup";
    EXPECT_EQ(
        test::CommandOutput("ffmpeg -v error -y -i " + test::ShellQuote(stream) +
                            " -map 0:s -c copy -f sup " + test::ShellQuote(sup) + " && echo done"),
        "done\n");
    const std::vector<uint8_t> data = ReadWholeFile(sup);
    CGsData graphics;
    std::string why;
    EXPECT_TRUE(ReadGraphicsStream(data.data(), data.size(), graphics, &why)) << why;
    for (const CEpochData& epoch : graphics.Epochs)
        for (const CDsData& ds : epoch) {
            SShownSet& set = sets.emplace_back();
            set.pts = ds.Pcs ? ds.Pcs->Pts : 0;
            for (const auto& ods : ds.Ods) {
                if (ods->HasObjectHeader())
                    set.width = ods->ObjectWidth(), set.height = ods->ObjectHeight();
                set.objectBytes += ods->Fragment.size();
            }
        }
    return sets;
}

// A SubRip cue of 100 000 characters in a small font fills a 1080-line picture with text: drawn
// whole, its object would be larger than the 1 MiB coded-data buffer of a player's subtitle
// decoder, which must hold all of it when its decoding starts, and no multiplexing could bring
// it in time. The cue is drawn as its lowest lines that fit, with a warning naming the file, the
// track and the cue's time; the other cue and the rest of the disc are made as they are.
TEST(TextSubtitles, ACueTooLargeForAPlayerIsCutNotTheDisc) {
    test::TempDir dir;
    const std::string sentence = "The quick brown fox jumps over the lazy dog 0123456789. ";
    std::string text;
    while (text.size() < 100000) text += sentence;
    text.resize(100000);
    std::ofstream(dir / "cues.srt")
        << "1\n00:00:00,500 --> 00:00:01,000\n<font size=\"4\">" << text
        << "</font>\n\n2\n00:00:01,200 --> 00:00:01,800\nA normal cue\n";
    const std::string film = dir / "film.mkv";
    ASSERT_EQ(
        test::CommandOutput("ffmpeg -nostdin -v error -f lavfi -i "
                            "testsrc2=size=1920x1080:rate=24000/1001:d=2 -i " +
                            test::ShellQuote(dir / "cues.srt") +
                            " -c:v libx264 -preset ultrafast -g 24 -pix_fmt yuv420p -c:s srt " +
                            test::ShellQuote(film) + " && echo made"),
        "made\n");
    std::string bdmv;
    std::vector<std::string> warnings;
    MessageCapture messages;
    ASSERT_EQ(MakeDiscFromVideos(dir / "disc", {film}, {}, {}, &bdmv, &warnings), resultSuccess)
        << test::Joined(messages.Texts());
    ASSERT_EQ(warnings.size(), 1u) << test::Joined(warnings);
    EXPECT_EQ(warnings[0].rfind(film + ": track 2: the cue at 0:00:00.500 ", 0), 0u) << warnings[0];

    const std::vector<SShownSet> sets = ShownSets(dir, bdmv + "/STREAM/00001.m2ts");
    // The long cue, its end, the normal cue, its end: 0.5, 1.0, 1.2 and 1.8 s.
    ASSERT_EQ(sets.size(), 4u);
    const int64_t kFrame = 3754;  // 90 kHz ticks of a frame at 23.976 frames/s
    const int64_t starts[4] = {0, 45000, 63000, 117000};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(sets[i].pts - sets[0].pts, starts[i], kFrame) << "display set " << i;
    EXPECT_GT(sets[0].width, 960);
    EXPECT_GT(sets[0].height, 540);
    EXPECT_LT(sets[0].height, 1080);
    EXPECT_LE(sets[0].objectBytes, size_t(1) << 20);
    EXPECT_GT(sets[2].height, 0);
    EXPECT_LT(sets[2].height, 200);
    EXPECT_EQ(sets[1].height, 0);
    EXPECT_EQ(sets[3].height, 0);
}

}  // namespace
}  // namespace vx
