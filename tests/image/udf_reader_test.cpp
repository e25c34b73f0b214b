// Images read back: what our writer wrote comes out byte-identical through our reader, a stream
// file beyond 4 GiB is placed where libudfread (libbluray's reader) finds it, and damaged or
// hostile images are refused with a reason, never followed outside the unpacking folder.

#include <gtest/gtest.h>
#include <udfread/udfread.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "image/image_readers.h"
#include "image/udf_reader.h"
#include "image/udf_writer.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

int Write(const std::string& source, const std::string& image, const std::string& label = "") {
    DiscImageOptions options;
    options.source = source;
    options.destination = image;
    options.label = label;
    DiscImageResult result;
    return WriteDiscImage(options, {}, &result);
}

// The fixture disc as folder/name, its image as folder/name.iso.
std::string MakeImage(const test::TempDir& dir, const std::string& name) {
    fs::copy(test::Fixture("disc-avc1080p24-ac3"), dir / name, fs::copy_options::recursive);
    const std::string image = dir / (name + ".iso");
    EXPECT_EQ(Write(dir / name, image), resultSuccess);
    return image;
}

TEST(UdfReader, UnpacksWhatTheWriterWroteByteIdentical) {
    test::TempDir dir;
    const std::string image = MakeImage(dir, "Movie");
    CDiscImageReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(image, &error)) << error;
    EXPECT_EQ(reader.Label(), "Movie");
    fs::create_directories(dir / "out");
    ASSERT_EQ(reader.Unpack(dir / "out", {}, {}), resultSuccess);
    test::ExpectSameTree(dir / "Movie", dir / "out");
    // A filter leaves the streams in the image; folders are made all the same.
    fs::create_directories(dir / "database");
    ASSERT_EQ(
        reader.Unpack(dir / "database",
                      [](const CDiscImageReader::SEntry& e) { return e.path.find("STREAM/") == 5; },
                      {}),
        resultSuccess);
    EXPECT_TRUE(fs::is_directory(dir / "database/BDMV/STREAM"));
    EXPECT_TRUE(fs::is_empty(dir / "database/BDMV/CLIPINF"));
    EXPECT_FALSE(fs::is_empty(dir / "database/BDMV/STREAM"));
}

// A stream file over 4 GiB (sparse but for marks around its extents' edges and the 32-bit
// boundary): its size as 7-Zip lists it, its marks where libudfread reads them, and the file
// recorded after it unpacked by our reader.
TEST(UdfReader, StreamFileOverFourGibRoundTrips) {
    test::TempDir dir;
    fs::create_directories(dir / "disc/BDMV/STREAM");
    const std::string big = dir / "disc/BDMV/STREAM/00001.m2ts";
    const uint64_t gib = uint64_t(1) << 30;
    const uint64_t size = 4 * gib + 5 * 6144 + 100;
    const uint64_t extent = gib - 2048;  // the longest extent a UDF allocation records
    // Each mark is two bytes: those ending an extent start two bytes before its edge.
    const std::vector<uint64_t> marks = {0,          extent - 2, extent,      2 * extent - 2,
                                         2 * extent, 4 * extent, 4 * gib - 2, 4 * gib,
                                         size - 2};
    auto markAt = [](uint64_t at) {
        return std::vector<uint8_t>{uint8_t(at >> 8 | 1), uint8_t(at >> 24 | 1)};
    };
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
        for (uint64_t at : marks) ASSERT_EQ(::pwrite(fd, markAt(at).data(), 2, off_t(at)), 2);
        ASSERT_EQ(::close(fd), 0);
    }
    test::WriteFile(dir / "disc/BDMV/index.bdmv", {'I', 'N', 'D', 'X'});
    const std::string image = dir / "disc.iso";
    ASSERT_EQ(Write(dir / "disc", image), resultSuccess);
    fs::remove(big);  // room on the disk; the marks say what it held

    const std::string sevenZip = test::SevenZip();
    ASSERT_FALSE(sevenZip.empty());
    const std::string listing = test::Output(sevenZip + " l -slt " + test::Quote(image));
    EXPECT_NE(listing.find("Path = BDMV/STREAM/00001.m2ts\nFolder = -\nSize = " +
                           std::to_string(size) + "\n"),
              std::string::npos)
        << listing;

    udfread* udf = udfread_init();
    ASSERT_GE(udfread_open(udf, image.c_str()), 0);
    UDFFILE* file = udfread_file_open(udf, "/BDMV/STREAM/00001.m2ts");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(udfread_file_size(file), int64_t(size));
    for (uint64_t at : marks) {
        SCOPED_TRACE(at);
        uint8_t read[2] = {};
        ASSERT_EQ(udfread_file_seek(file, int64_t(at), UDF_SEEK_SET), int64_t(at));
        ASSERT_EQ(udfread_file_read(file, read, 2), 2);
        EXPECT_EQ(std::vector<uint8_t>(read, read + 2), markAt(at));
    }
    udfread_file_close(file);
    udfread_close(udf);

    CDiscImageReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(image, &error)) << error;
    const CDiscImageReader::SEntry* entry = reader.Find("BDMV/STREAM/00001.m2ts");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, size);
    fs::create_directories(dir / "out");
    ASSERT_EQ(
        reader.Unpack(dir / "out",
                      [](const CDiscImageReader::SEntry& e) { return e.path == "BDMV/index.bdmv"; },
                      {}),
        resultSuccess);
    EXPECT_EQ(ReadWholeFile(dir / "out/BDMV/index.bdmv"),
              (std::vector<uint8_t>{'I', 'N', 'D', 'X'}));
}

// A name as a file identifier records it (OSTA compressed Unicode): 8 bits a character.
std::vector<uint8_t> Narrow(const std::string& name) {
    std::vector<uint8_t> bytes = {8};
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

// Rewrites every file identifier that names from as to (compressed Unicode of the same length)
// and mends the descriptors' checksums, as a crafted image would carry it. Returns how many were
// changed.
int RenameInImage(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& from,
                  const std::vector<uint8_t>& to) {
    constexpr size_t kFidFixed = 38;
    int changed = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end(); ++at) {
        const size_t start = size_t(at - bytes.begin());
        if (start < kFidFixed)
            continue;
        uint8_t* fid = bytes.data() + start - kFidFixed;
        if ((fid[0] | fid[1] << 8) != 257 || fid[19] != from.size())
            continue;
        std::copy(to.begin(), to.end(), bytes.begin() + ptrdiff_t(start));
        const size_t crcLength = size_t(fid[10] | fid[11] << 8);
        const uint16_t crc = UdfCrc(fid + 16, crcLength);
        fid[8] = uint8_t(crc);
        fid[9] = uint8_t(crc >> 8);
        uint8_t sum = 0;
        for (int i = 0; i < 16; ++i)
            if (i != 4)
                sum = uint8_t(sum + fid[i]);
        fid[4] = sum;
        ++changed;
    }
    return changed;
}

// Names with control characters, recorded in 8 or in 16 bits a character (libudfread hands a
// NUL over as the overlong C0 80), and names that would lead out of their folder: refused when
// the image is opened, the name shown with its control characters escaped, so that the reason
// holds none.
TEST(UdfReader, NamesThatCannotBeFileNamesAreRefusedAndShownReadably) {
    test::TempDir dir;
    fs::create_directories(dir / "disc/BDMV/CLIPINF");
    test::WriteFile(dir / "disc/BDMV/index.bdmv", {'I', 'N', 'D', 'X'});
    test::WriteFile(dir / "disc/BDMV/\xE6\x97\xA5\xE6\x9C\xAC", {'x'});  // 16 bits a character
    const std::string image = dir / "disc.iso";
    ASSERT_EQ(Write(dir / "disc", image), resultSuccess);
    const std::vector<uint8_t> whole = ReadWholeFile(image);
    const std::vector<uint8_t> index = Narrow("index.bdmv"), wide = {16, 0x65, 0xE5, 0x67, 0x2C};
    struct Case {
        const char* what;
        std::vector<uint8_t> from, to;
        std::string shown;
    };
    const Case cases[] = {
        {"a NUL", index, Narrow(std::string("index.bd\0v", 10)), "index.bd\\x00v"},
        {"DEL first", index, Narrow("\x7fndex.bdmv"), "\\x7fndex.bdmv"},
        {"an escape sequence", index, Narrow("\x1b[2Jx.bdmv"), "\\x1b[2Jx.bdmv"},
        {"a NUL in 16 bits", wide, {16, 0x65, 0xE5, 0x00, 0x00}, "\xE6\x97\xA5\\x00"},
        {"DEL in 16 bits", wide, {16, 0x00, 0x7F, 0x67, 0x2C}, "\\x7f\xE6\x9C\xAC"},
        {"a line feed in 16 bits", wide, {16, 0x65, 0xE5, 0x00, 0x0A}, "\xE6\x97\xA5\\x0a"},
        {"a name that climbs out", index, Narrow("../../x.sh"), "../../x.sh"},
        {"a separator", Narrow("CLIPINF"), Narrow("/tmp/xx"), "/tmp/xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = whole;
        ASSERT_GT(RenameInImage(bytes, c.from, c.to), 0);
        const std::string damaged = dir / "damaged.iso";
        WriteWholeFileAtomic(damaged, bytes);
        CDiscImageReader reader;
        std::string error;
        EXPECT_FALSE(reader.Open(damaged, &error));
        EXPECT_NE(error.find("\"" + c.shown + "\" in \"BDMV\", which cannot be a file name"),
                  std::string::npos)
            << error;
        EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char ch) {
            return uint8_t(ch) < 0x20 || ch == 0x7F;
        })) << error;
    }
}

TEST(UdfReader, DamagedAndHostileImagesAreRefusedWithAReason) {
    test::TempDir dir;
    const std::string image = MakeImage(dir, "Movie");
    const std::vector<uint8_t> whole = ReadWholeFile(image);
    const size_t sectors = whole.size() / 2048;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;  // a part of the reason given
    };
    const Case cases[] = {
        {"cut after the volume descriptors", [](auto& b) { b.resize(100 * 2048); }, "UDF"},
        {"cut inside the streams", [&](auto& b) { b.resize(b.size() / 2); }, ""},
        {"no anchors",
         [&](auto& b) {
             std::fill_n(b.begin() + 256 * 2048, 2048, 0);
             std::fill_n(b.end() - 2048, 2048, 0);
         },
         "UDF"},
        {"not an image", [](auto& b) { std::fill(b.begin(), b.end(), 0x47); }, "UDF"},
        {"empty", [](auto& b) { b.clear(); }, "UDF"},
    };
    ASSERT_GT(sectors, 300u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = whole;
        c.damage(bytes);
        const std::string damaged = dir / "damaged.iso";
        WriteWholeFileAtomic(damaged, bytes);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        MessageCapture messages;
        CDiscImageReader reader;
        std::string error;
        bool refused = !reader.Open(damaged, &error);
        if (!refused) {
            refused = reader.Unpack(dir / "out", {}, {}) == resultError;
            ASSERT_FALSE(messages.Texts().empty());
            error = messages.Texts().back();
        }
        EXPECT_TRUE(refused);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace vx
