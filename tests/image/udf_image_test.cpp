// Images we write, judged by readers that are not ours: udftools' udfinfo and 7-Zip's UDF reader.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "image/image_readers.h"
#include "image/udf_writer.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::FilesUnder;
using test::Output;
using test::Quote;
using test::SameBytes;
using test::SevenZip;
using test::UdfInfo;

// The fixture disc's root in folder/name, with a certificate folder beside BDMV and a folder
// of notes that a disc does not carry.
std::string MakeDiscRoot(const std::string& folder, const std::string& name) {
    const std::string root = folder + "/" + name;
    fs::create_directories(root);
    fs::copy(test::Fixture("disc-avc1080p24-ac3"), root, fs::copy_options::recursive);
    fs::create_directories(root + "/CERTIFICATE/BACKUP");
    test::WriteFile(root + "/CERTIFICATE/id.bdmv", {'B', 'D', 'I', 'D'});
    test::WriteFile(root + "/CERTIFICATE/BACKUP/id.bdmv", {'B', 'D', 'I', 'D'});
    fs::create_directories(root + "/notes");
    test::WriteFile(root + "/notes/todo.txt", {'x'});
    return root;
}

int Write(const std::string& source, const std::string& image, const std::string& label,
          DiscImageResult* result = nullptr, const ProgressCallback& progress = {}) {
    DiscImageOptions options;
    options.source = source;
    options.destination = image;
    options.label = label;
    return WriteDiscImage(options, progress, result);
}

TEST(UdfStrings, DStringsAndTagCrc) {
    struct Case {
        std::string text;
        size_t field;
        std::string hex;  // the bytes up to the length byte, then the length byte
    };
    const Case cases[] = {
        {"disc", 8, "08 64 69 73 63 00 00 05"},
        {"\xC3\xA9t\xC3\xA9", 8, "08 E9 74 E9 00 00 00 04"},         // é fits in 8 bits
        {"\xE6\x97\xA5\xE6\x9C\xAC", 8, "10 65 E5 67 2C 00 00 05"},  // 日本 needs 16
        {"abcdefghij", 8, "08 61 62 63 64 65 66 07"},                // cut to the field
        {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "10 65 E5 00 03"},           // cut at a character
        {"", 4, "00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(test::ToHex(MakeDString(c.text, c.field)), c.hex);
    }
    const std::string check = "123456789";  // CRC-ITU-T's check value
    EXPECT_EQ(UdfCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
}

// 7-Zip lists and extracts the disc's root as it is on disk: BDMV and CERTIFICATE, not the
// notes beside them, each file byte-identical; udfinfo reads a closed, read-only UDF 2.50
// volume; stream files start on 6144-byte units.
TEST(UdfImage, SevenZipExtractsTheDiscByteIdentical) {
    const std::string sevenZip = SevenZip();
    ASSERT_FALSE(sevenZip.empty()) << "7-Zip (7zz or 7z) is needed";
    test::TempDir dir;
    const std::string root = MakeDiscRoot(dir.Path(), "Holiday");
    fs::create_directories(dir / "out");
    const std::string image = dir / "out/disc.iso";
    DiscImageResult result;
    ASSERT_EQ(Write(root + "/BDMV", image, "", &result), resultSuccess);
    EXPECT_EQ(result.bytes, fs::file_size(image));
    EXPECT_EQ(result.bytes % (32 * 2048), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);

    const std::string test = Output(sevenZip + " t " + Quote(image));
    EXPECT_NE(test.find("Everything is Ok"), std::string::npos) << test;
    EXPECT_EQ(test.find("Error"), std::string::npos) << test;
    ASSERT_NE(Output(sevenZip + " x -y -o" + Quote(dir / "x") + " " + Quote(image)), "");
    auto expected = FilesUnder(root);
    expected.erase("notes/todo.txt");
    const auto extracted = FilesUnder(dir / "x");
    ASSERT_EQ(extracted.size(), expected.size());
    for (const auto& [name, path] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(extracted.count(name), 1u);
        EXPECT_TRUE(SameBytes(path, extracted.at(name)));
    }

    const auto info = UdfInfo(image);
    EXPECT_EQ(info.at("udfrev"), "2.50");
    EXPECT_EQ(info.at("label"), "Holiday");
    EXPECT_EQ(info.at("integrity"), "closed");
    EXPECT_EQ(info.at("accesstype"), "readonly");
    EXPECT_EQ(info.at("numfiles"), std::to_string(expected.size()));

    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    const std::vector<uint8_t> stream = ReadWholeFile(root + "/BDMV/STREAM/00000.m2ts");
    const auto at = std::search(bytes.begin(), bytes.end(), stream.begin(), stream.end());
    ASSERT_NE(at, bytes.end());
    EXPECT_EQ((at - bytes.begin()) % 6144, 0);
}

// Labels from the option or the root folder's name, in 8 or 16 bits a character, cut to what
// the volume identifier holds, as udfinfo and 7-Zip read them.
TEST(UdfImage, LabelsComeThroughAsUdfReadersShowThem) {
    const std::string sevenZip = SevenZip();
    ASSERT_FALSE(sevenZip.empty());
    // expected: the logical volume identifier (126 bytes); volume: the primary volume
    // identifier (30 bytes).
    struct Case {
        std::string folder, label, expected, volume;
    };
    const std::string cafe = "Caf\xC3\xA9", uber =
                                                "\xC3\xBC"
                                                "ber";
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9";
    std::string kanji;
    for (int i = 0; i < 20; ++i) kanji += "\xE6\x97\xA5";
    std::string kanji15;
    for (int i = 0; i < 15; ++i) kanji15 += "\xE6\x97\xA5";
    const Case cases[] = {
        {cafe, "", cafe, cafe},
        {"disc", uber, uber, uber},
        {"disc", nihon, nihon, nihon},
        {"disc", std::string(140, 'L'), std::string(126, 'L'), std::string(30, 'L')},
        {"disc", kanji, kanji, kanji15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        test::TempDir dir;
        const std::string root = dir / c.folder;
        fs::create_directories(root + "/BDMV");
        test::WriteFile(root + "/BDMV/index.bdmv", {'I', 'N', 'D', 'X'});
        const std::string image = dir / "disc.iso";
        DiscImageResult result;
        ASSERT_EQ(Write(root, image, c.label, &result), resultSuccess);
        const auto info = UdfInfo(image);
        EXPECT_EQ(info.at("label"), c.expected);
        EXPECT_EQ(info.at("vid"), c.volume);
        const std::string listing = Output(sevenZip + " l -slt " + Quote(image));
        EXPECT_NE(listing.find("Id: " + c.expected + "\n"), std::string::npos) << listing;
    }
}

// What is refused or cancelled leaves nothing under the image's name nor beside it.
TEST(UdfImage, RefusedAndCancelledImagesLeaveNothing) {
    test::TempDir dir;
    fs::create_directories(dir / "disc/BDMV/STREAM");
    test::WriteFile(dir / "disc/BDMV/index.bdmv", {'I', 'N', 'D', 'X'});
    fs::create_directories(dir / "plain");
    fs::create_directories(dir / "out");
    const std::string image = dir / "out/disc.iso";
    {
        MessageCapture messages;
        EXPECT_EQ(Write(dir / "plain", image, ""), resultError);
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_NE(messages.Texts()[0].find("neither a BDMV folder nor a folder holding one"),
                  std::string::npos);
    }
    {
        MessageCapture messages;
        EXPECT_EQ(Write(dir / "disc", dir / "disc/BDMV/disc.iso", ""), resultError);
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_NE(messages.Texts()[0].find("may not lie inside the disc"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "disc/BDMV/disc.iso"));
    }
    {
        // Larger than a BD-100: refused from the files' sizes, before anything is written.
        const std::string huge = dir / "disc/BDMV/STREAM/00000.m2ts";
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kDiscCapacities[3].bytes)), 0);
        ASSERT_EQ(::close(fd), 0);
        MessageCapture messages;
        EXPECT_EQ(Write(dir / "disc", image, ""), resultError);
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_NE(messages.Texts()[0].find("more than a BD-100 holds"), std::string::npos);
        fs::resize_file(huge, 3 << 20);
    }
    {
        int reports = 0;
        ProgressCallback stop{
            [](void* context, const ProgressRecord&) { return ++*static_cast<int*>(context) < 2; },
            &reports};
        EXPECT_EQ(Write(dir / "disc", image, "", nullptr, stop), resultCancelled);
        EXPECT_EQ(reports, 2);
    }
    // A file that changes between the plan and its copy fails the image.
    struct Change {
        uint64_t size;
        const char* message;
    };
    for (const Change& change : {Change{1000, "shrank"}, Change{(3 << 20) + 1, "grew"}}) {
        SCOPED_TRACE(change.message);
        fs::resize_file(dir / "disc/BDMV/STREAM/00000.m2ts", 3 << 20);
        struct Context {
            std::string path;
            uint64_t size;
        } context{dir / "disc/BDMV/STREAM/00000.m2ts", change.size};
        ProgressCallback resize{[](void* c, const ProgressRecord&) {
                                    auto* context = static_cast<Context*>(c);
                                    fs::resize_file(context->path, context->size);
                                    return true;
                                },
                                &context};
        MessageCapture messages;
        EXPECT_EQ(Write(dir / "disc", image, "", nullptr, resize), resultError);
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_NE(messages.Texts()[0].find(std::string("the file ") + change.message),
                  std::string::npos)
            << messages.Texts()[0];
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Every time an image records, as "YYYY-MM-DD hh:mm:ss" (UTC): the access, modification,
// creation and attribute times of its file entries, the recording times of its primary volume,
// its integrity descriptor and its file set. Descriptors are found by their tags.
std::set<std::string> TimesIn(const std::vector<uint8_t>& image) {
    std::set<std::string> times;
    auto u16 = [&](size_t at) { return uint16_t(image[at] | image[at + 1] << 8); };
    auto time = [&](size_t at) {
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", u16(at + 2),
                      image[at + 4], image[at + 5], image[at + 6], image[at + 7], image[at + 8]);
        times.insert(text);
    };
    for (size_t at = 0; at + 2048 <= image.size(); at += 2048) {
        uint8_t sum = 0;
        for (size_t i = 0; i < 16; ++i)
            if (i != 4)
                sum = uint8_t(sum + image[at + i]);
        if (sum != image[at + 4] || u16(at + 2) != 3)
            continue;
        const uint16_t id = u16(at);
        if (id == 1)  // primary volume descriptor
            time(at + 376);
        if (id == 9 || id == 256)  // logical volume integrity, file set
            time(at + 16);
        if (id == 266)  // extended file entry
            for (size_t field : {80, 92, 104, 116}) time(at + field);
    }
    return times;
}

constexpr timespec At(time_t seconds) {
    return {seconds, 0};
}
constexpr timespec kKeep = {0, UTIME_OMIT};
constexpr time_t k2001 = 981173106;   // 2001-02-03 04:05:06
constexpr time_t k2002 = 1015218367;  // 2002-03-04 05:06:07

// A small disc at root.
void MakeTimedDisc(const std::string& root) {
    fs::create_directories(root + "/BDMV/STREAM");
    fs::create_directories(root + "/CERTIFICATE");
    test::WriteFile(root + "/BDMV/index.bdmv", {'I', 'N', 'D', 'X'});
    test::WriteFile(root + "/BDMV/STREAM/00000.m2ts", std::vector<uint8_t>(6144, 0x47));
    test::WriteFile(root + "/CERTIFICATE/id.bdmv", {'B', 'D', 'I', 'D'});
}

// Gives every entry of the folder at root (root too) these access and modification times
// (kKeep keeps one).
void SetTimes(const std::string& root, timespec access, timespec modification) {
    const timespec times[2] = {access, modification};
    ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
}

// An image records its files' modification times and no other: a folder read (its access times
// changed) and its files' modes changed (their change times) images byte for byte as before.
TEST(UdfImage, TimesAreTheFilesModificationTimes) {
    const test::ScopedEnv epoch("SOURCE_DATE_EPOCH", "");
    test::TempDir dir;
    const std::string root = dir / "Disc";
    MakeTimedDisc(root);
    SetTimes(root, At(1262304000), At(k2001));
    ASSERT_EQ(Write(root, dir / "first.iso", ""), resultSuccess);
    SetTimes(root, At(1293840000), kKeep);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::remove);
    ASSERT_EQ(Write(root, dir / "second.iso", ""), resultSuccess);
    const std::vector<uint8_t> first = ReadWholeFile(dir / "first.iso");
    EXPECT_EQ(TimesIn(first), std::set<std::string>{"2001-02-03 04:05:06"});
    EXPECT_TRUE(first == ReadWholeFile(dir / "second.iso"));
}

// SOURCE_DATE_EPOCH is the recording time, and the latest a file's time may be: copies of a
// disc whose files are younger image alike; older times stay. A value that is no count of
// seconds is refused.
TEST(UdfImage, SourceDateEpochBoundsTheTimes) {
    struct Case {
        const char* epoch;
        time_t one, other;  // the files' modification times in the two copies
        bool same;
        std::set<std::string> times;  // those of the first copy's image
    };
    const Case cases[] = {
        {"978307200", k2001, k2002, true, {"2001-01-01 00:00:00"}},
        {"1009843200", k2001, k2002, false, {"2001-02-03 04:05:06", "2002-01-01 00:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch);
        const test::ScopedEnv epoch("SOURCE_DATE_EPOCH", c.epoch);
        test::TempDir dir;
        std::vector<std::vector<uint8_t>> images;
        for (time_t modification : {c.one, c.other}) {
            const std::string copy = dir / std::to_string(modification);
            MakeTimedDisc(copy + "/Disc");
            SetTimes(copy + "/Disc", kKeep, At(modification));
            ASSERT_EQ(Write(copy + "/Disc", copy + "/disc.iso", ""), resultSuccess);
            images.push_back(ReadWholeFile(copy + "/disc.iso"));
        }
        EXPECT_EQ(TimesIn(images[0]), c.times);
        EXPECT_EQ(images[0] == images[1], c.same);
    }
    const test::ScopedEnv epoch("SOURCE_DATE_EPOCH", "12e5");
    test::TempDir dir;
    MakeTimedDisc(dir / "Disc");
    MessageCapture messages;
    EXPECT_EQ(Write(dir / "Disc", dir / "disc.iso", ""), resultError);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"Cannot image " + dir / "Disc" +
                                       ": SOURCE_DATE_EPOCH is \"12e5\", not a count of seconds."});
    EXPECT_FALSE(fs::exists(dir / "disc.iso"));
}

// Something other than a regular file at the image's name: a node made by make, refused with
// its kind named before anything is written, by the image and by the folder a build makes
// beside it. It is the same node afterwards and nothing appears beside it.
struct SpecialNode {
    std::string kind;
    std::function<bool(const std::string& path)> make;
};

void ExpectRefusedAndKept(const SpecialNode& node) {
    SCOPED_TRACE(node.kind);
    test::TempDir dir;
    fs::create_directories(dir / "disc/BDMV");
    test::WriteFile(dir / "disc/BDMV/index.bdmv", {'I', 'N', 'D', 'X'});
    fs::create_directories(dir / "out");
    const std::string image = dir / "out/disc.iso";
    ASSERT_TRUE(node.make(image)) << std::strerror(errno);
    struct stat before {};
    ASSERT_EQ(::lstat(image.c_str(), &before), 0);
    const std::string refusal = "Cannot write the image " + image + ": this is " + node.kind +
                                ", not a regular file: nothing was written.";
    {
        MessageCapture messages;
        EXPECT_EQ(Write(dir / "disc", image, ""), resultError);
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{refusal});
    }
    {
        MessageCapture messages;
        CTemporaryFolder folder;
        EXPECT_FALSE(MakeFolderBesideImage(image, folder));
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{refusal});
    }
    struct stat after {};
    ASSERT_EQ(::lstat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"disc.iso"});
}

TEST(UdfImage, FifoSocketOrFolderAtTheImageNameIsRefusedAndKept) {
    const SpecialNode nodes[] = {
        {"a FIFO (named pipe)",
         [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }},
        {"a socket",
         [](const std::string& path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (path.size() >= sizeof address.sun_path)
                 return false;
             std::strcpy(address.sun_path, path.c_str());
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound =
                 fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             if (fd >= 0)
                 ::close(fd);
             return bound;
         }},
        {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }},
    };
    for (const SpecialNode& node : nodes) ExpectRefusedAndKept(node);
}

// Run as root (a burner's /dev/sr0 is a block device; /dev/null, 1:3, a character device), the
// image would otherwise take a device's place.
TEST(UdfImage, DeviceAtTheImageNameIsRefusedAndKept) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    auto device = [](mode_t type, dev_t number) {
        return [=](const std::string& path) {
            return ::mknod(path.c_str(), type | 0600, number) == 0;
        };
    };
    const SpecialNode nodes[] = {
        {"a character device", device(S_IFCHR, makedev(1, 3))},
        {"a block device", device(S_IFBLK, makedev(11, 0))},
    };
    for (const SpecialNode& node : nodes) ExpectRefusedAndKept(node);
}

}  // namespace
}  // namespace vx
