// vexilla image as a user runs it, and the image as libbluray, a real player library, opens it.

#include <gtest/gtest.h>

#include <filesystem>

#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::RunVexilla;

// The titles of a disc as libbluray lists them: playlist, duration and clips of each.
std::vector<std::string> Titles(BLURAY* bd) {
    std::vector<std::string> titles;
    const uint32_t count = bd_get_titles(bd, TITLES_ALL, 0);
    for (uint32_t t = 0; t < count; ++t) {
        test::TitleInfo info(bd_get_title_info(bd, t, 0));
        if (!info)
            continue;
        std::string title = std::to_string(info->playlist) + " " + std::to_string(info->duration);
        for (uint32_t c = 0; c < info->clip_count; ++c)
            title += std::string(" ") + info->clips[c].clip_id;
        titles.push_back(title);
    }
    return titles;
}

TEST(ImageCommand, LibblurayPlaysTheImageAsTheFolder) {
    test::TempDir dir;
    fs::copy(test::Fixture("disc-avc1080p24-ac3"), dir / "Movie", fs::copy_options::recursive);
    const std::string image = dir / "movie.iso";
    const auto run = RunVexilla({"image", dir / "Movie/BDMV", "-o", image});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("label: Movie\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("size: " + std::to_string(fs::file_size(image)) + " bytes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("fits: BD-25 BD-50 BD-66 BD-100\n"), std::string::npos) << run.out;

    test::Bluray folder = test::OpenDisc(dir / "Movie");
    test::Bluray opened = test::OpenDisc(image);
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(opened, nullptr);
    const std::vector<std::string> titles = Titles(folder.get());
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(Titles(opened.get()), titles);
    // The stream data read through the image equals the folder's.
    EXPECT_EQ(test::ReadPlaylistToEnd(opened.get(), 0), test::ReadPlaylistToEnd(folder.get(), 0));
    EXPECT_GT(test::ReadPlaylistToEnd(opened.get(), 0), 0);
}

TEST(ImageCommand, RefusesWhatIsNoDiscWithExitCodeTwo) {
    test::TempDir dir;
    fs::create_directories(dir / "empty");
    const auto run = RunVexilla({"image", dir / "empty", "-o", dir / "x.iso", "--label", "X"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("neither a BDMV folder nor a folder holding one"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "x.iso"));
    EXPECT_EQ(RunVexilla({"image", dir / "empty"}).exitCode, 2);  // no -o
}

}  // namespace
}  // namespace vx
