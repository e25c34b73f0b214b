// Database files written by other tools come back byte for byte from our records: every fixture
// file, and files whose blocks leave bytes between them or behind the last one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "bdmv/clpi.h"
#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "bdmv/mpls.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {

using test::ToHex;

// Parses the file, builds it again, then builds a copy of the record: both images must be the
// file. Returns what failed, or "" when nothing did.
template <class Record>
std::string RoundTrip(const std::vector<uint8_t>& file) {
    Record record;
    if (record.Parse(file.data(), file.size()) != int32_t(file.size()))
        return "does not parse whole";
    std::vector<uint8_t> built;
    if (record.Build(&built) != file.size() || built != file)
        return "built\n" + ToHex(built) + "\ninstead of\n" + ToHex(file);
    Record copy;
    Record::Copy(record, copy);
    if (copy.Build(nullptr) != file.size() || copy.Build(&built) != file.size() || built != file)
        return "a copy built\n" + ToHex(built);
    return "";
}

// The record kind by the file's type indicator.
std::string RoundTripAnyRecord(const std::vector<uint8_t>& file) {
    if (file.size() < 4)
        return "too short for a type indicator";
    const std::string type(reinterpret_cast<const char*>(file.data()), 4);
    if (type == "INDX")
        return RoundTrip<INDEX_BDMV>(file);
    if (type == "MOBJ")
        return RoundTrip<MOVIE_OBJECT_BDMV>(file);
    if (type == "MPLS")
        return RoundTrip<MPLS>(file);
    if (type == "HDMV")
        return RoundTrip<CLPI>(file);
    return "no record writes " + type;
}

// Every index, movie object, playlist and clip information file below tests/fixtures, relative
// to it, in name order.
std::vector<std::string> DatabaseFixtures() {
    const std::filesystem::path root = test::Fixture("");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".bdmv" || ext == ".mpls" || ext == ".clpi")
            files.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class EveryFixtureFile : public testing::TestWithParam<std::string> {};

TEST_P(EveryFixtureFile, IsBuiltBackByteForByte) {
    const std::vector<uint8_t> file = ReadWholeFile(test::Fixture(GetParam()));
    EXPECT_EQ(RoundTripAnyRecord(file), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixtureFile, testing::ValuesIn(DatabaseFixtures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(EveryFixtureFile, CoversBothDiscsTheirBackupsAndTheUltraHdFiles) {
    const std::vector<std::string> files = DatabaseFixtures();
    EXPECT_EQ(files.size(), 16u);
    for (const char* uhd : {"third-party/bdmv/uhd-bdpl/PLAYLIST/00100.mpls",
                            "third-party/bdmv/uhd-bdpl/CLIPINF/00000.clpi"})
        EXPECT_NE(std::find(files.begin(), files.end(), uhd), files.end()) << uhd;
}

// ---- bytes between and behind blocks --------------------------------------------------------

struct GapCase {
    const char* name;
    const char* fixture;
    size_t at;                      // where the bytes go; 0: the end of the file
    std::vector<size_t> addresses;  // the file's block start addresses
};

class BytesBetweenBlocks : public testing::TestWithParam<GapCase> {};

// Four zero bytes, as alignment leaves them, between two blocks or behind the last one.
TEST_P(BytesBetweenBlocks, AreKeptInPlace) {
    const GapCase& c = GetParam();
    const std::vector<uint8_t> original = ReadWholeFile(test::Fixture(c.fixture));
    const size_t at = c.at != 0 ? c.at : original.size();
    const std::vector<uint8_t> file =
        test::InsertBytes(original, at, {0, 0, 0, 0}, {}, c.addresses);
    ASSERT_NE(file, original);
    EXPECT_EQ(RoundTripAnyRecord(file), "");
}

constexpr const char* kDiscIndex = "disc-avc1080p24-ac3/BDMV/index.bdmv";
constexpr const char* kDiscMovieObjects = "disc-avc1080p24-ac3/BDMV/MovieObject.bdmv";
constexpr const char* kDiscPlaylist = "disc-avc1080p24-ac3/BDMV/PLAYLIST/00000.mpls";
constexpr const char* kUhdPlaylist = "third-party/bdmv/uhd-bdpl/PLAYLIST/00100.mpls";
constexpr const char* kDiscClip = "disc-avc1080p24-ac3/BDMV/CLIPINF/00000.clpi";
const std::vector<size_t> kIndexAddresses{8, 12};
const std::vector<size_t> kMovieObjectAddresses{8};
const std::vector<size_t> kPlaylistAddresses{8, 12, 16};
const std::vector<size_t> kClipAddresses{8, 12, 16, 20, 24};

INSTANTIATE_TEST_SUITE_P(
    Cases, BytesBetweenBlocks,
    testing::Values(
        GapCase{"IndexBeforeTheIndexes", kDiscIndex, 78, kIndexAddresses},
        GapCase{"IndexBehindTheTitles", kDiscIndex, 0, kIndexAddresses},
        GapCase{"MovieObjectsBehindTheObjects", kDiscMovieObjects, 0, kMovieObjectAddresses},
        GapCase{"PlaylistBeforeThePlaylistBlock", kDiscPlaylist, 58, kPlaylistAddresses},
        GapCase{"PlaylistBeforeTheMarks", kDiscPlaylist, 150, kPlaylistAddresses},
        GapCase{"PlaylistBehindTheMarks", kDiscPlaylist, 0, kPlaylistAddresses},
        GapCase{"UltraHdPlaylistBeforeTheExtensionData", kUhdPlaylist, 0x9A, kPlaylistAddresses},
        GapCase{"UltraHdPlaylistBehindTheExtensionData", kUhdPlaylist, 0, kPlaylistAddresses},
        GapCase{"ClipBeforeTheClipMark", kDiscClip, 0x170, kClipAddresses},
        GapCase{"ClipBehindTheExtensionData", kDiscClip, 0, kClipAddresses}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
