/*
 * Tests of the stream information file: the byte layout of the header and AU records, CSifWriter,
 * which builds the file under a name of its own and moves it into place only at Finish,
 * ReadSifFile, which checks a file against the stream status and rejects damaged or stale ones,
 * and CStreamInfo::GetAu, which takes AUs from the table or computes them for constant-rate audio.
 * The offsets the tests alter follow from the header layout: coding type at 8, AU count at 9, AU
 * duration at 13, table offset at 37, data length at 41 and modification time at 49, in a header
 * of 57 bytes.
 */
#include "streams/sif_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fake_parser.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {

using test::CTestSif;

// Ignores the coding type and always yields a CTestSif, so every test file's record can be read
// back.
std::unique_ptr<CSifData> TestFactory(uint8_t) {
    return std::make_unique<CTestSif>();
}

// Overwrites four bytes at the offset with a little-endian value, for damaging a file in place.
void PutLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(SifFile, HeaderLayoutByteForByte) {
    SIF_HEADER h;
    h.StreamCodingType = 0x91;
    h.NumberOfAus = 0x04030201;
    h.AuDuration = 32.0;
    h.BitRate = 448000;
    h.ExtBitRate = 0x11223344;
    h.FirstAuOffset = 0x2C;
    h.AuTableOffset = 68;
    h.DataLength = 0x0102030405060708;
    h.ModificationTime = 0x1122334455667788;
    LeWriter out;
    h.Write(out);
    EXPECT_EQ(test::ToHex(out.Buffer()),
              test::ToHex(test::Hex("52 53 49 46  00 00 00 00  91  01 02 03 04"
                                    "  00 00 00 00 00 00 40 40  00 d6 06 00  44 33 22 11"
                                    "  00 00 00 00  2c 00 00 00  44 00 00 00"
                                    "  08 07 06 05 04 03 02 01  88 77 66 55 44 33 22 11")));
    ASSERT_EQ(out.Position(), SIF_HEADER::kSize);

    SIF_HEADER back;
    LeReader in(out.Buffer().data(), out.Position());
    back.Read(in);
    EXPECT_TRUE(back.HasMagic());
    EXPECT_EQ(back.NumberOfAus, h.NumberOfAus);
    EXPECT_EQ(back.AuDuration, 32.0);
    EXPECT_EQ(back.DataLength, h.DataLength);
    EXPECT_EQ(back.ModificationTime, h.ModificationTime);
}

TEST(SifFile, AuRecordLayout) {
    // Each record takes 28 bytes: a 32-bit size, a 64-bit offset and four 32-bit fields, all
    // little-endian.
    SIF_AU au{0x1234, 0x0000000500000010, 0x00010216, 0x0001FFFE, 0x00020000, 0};
    LeWriter out;
    au.Write(out);
    EXPECT_EQ(test::ToHex(out.Buffer()),
              test::ToHex(test::Hex("34 12 00 00  10 00 00 00 05 00 00 00  16 02 01 00"
                                    "  fe ff 01 00  00 00 02 00  00 00 00 00")));
}

TEST(SifFile, WriterLaysOutHeaderRecordAndTable) {
    test::TempDir dir;
    test::TempDir cache;  // a cache of the test's own: none of another test's files
    test::ScopedEnv cacheFolder{"XDG_CACHE_HOME", cache.Path()};
    std::string stream = dir / "menu.ig";
    test::WriteFile(stream, {1, 2, 3});
    CSifWriter sif;
    ASSERT_TRUE(sif.Create(stream));
    // Until Finish the writer works under a temporary name, so a half-written file never sits
    // where a reader looks for it.
    EXPECT_NE(sif.Path(), SifPathOf(stream));  // a name of its own until it is whole
    EXPECT_FALSE(FileExists(SifPathOf(stream)));
    auto record = std::make_unique<CTestSif>();
    record->Version = 7;
    // The second argument is stored as the modification time; its low 32 bits show at offset 49
    // below.
    sif.Begin(std::move(record), 0x0102030405060708);
    static_cast<CTestSif*>(sif.Data())->Value = 0xBEEF;
    sif.Header().StreamCodingType = 0x91;
    sif.AppendAu({3, 10, 0x18, 100, 200, 0});
    sif.AppendAu({5, 23, 0x80, 0, 300, 0});
    sif.Finish();
    EXPECT_EQ(sif.Path(), SifPathOf(stream));

    std::vector<uint8_t> b = ReadWholeFile(sif.Path());
    // 57-byte header, then the 6-byte record, then two 28-byte AU records: 119 bytes.
    ASSERT_EQ(b.size(), 57u + 6 + 2 * 28);
    EXPECT_EQ(b[8], 0x91);
    EXPECT_EQ(ReadLE32(&b[9]), 2u);    // AUs
    EXPECT_EQ(ReadLE32(&b[37]), 63u);  // the table follows the record
    // Finish sets the table offset to 57 + 6 = 63 and the data length to the sum of the AU sizes,
    // 3 + 5 = 8.
    EXPECT_EQ(ReadLE32(&b[41]), 8u);   // data length: the AU sizes
    EXPECT_EQ(ReadLE32(&b[49]), 0x05060708u);
    EXPECT_EQ(test::ToHex({b.begin() + 57, b.begin() + 63}), "07 00 00 00 EF BE");
    EXPECT_EQ(ReadLE32(&b[63]), 3u);
    EXPECT_EQ(ReadLE32(&b[63 + 28]), 5u);
    EXPECT_EQ(ReadLE32(&b[63 + 28 + 4]), 23u);
}

TEST(SifFile, RecordThatChangesSize) {
    test::TempDir dir;
    std::string stream = dir / "a.ac3";
    test::WriteFile(stream, {1});
    {
        // Without a table the file is rewritten to the new size.
        CSifWriter sif;
        ASSERT_TRUE(sif.Create(stream));
        sif.Begin(std::make_unique<CTestSif>(), 1);
        static_cast<CTestSif*>(sif.Data())->Long = true;
        sif.Finish();
        std::vector<uint8_t> b = ReadWholeFile(sif.Path());
        // The long form of the record takes 9 bytes, so the table offset moves to 57 + 9 = 66.
        EXPECT_EQ(b.size(), 57u + 9);
        EXPECT_EQ(ReadLE32(&b[37]), 66u);
    }
    {
        // With a table it cannot move: refused.
        CSifWriter sif;
        ASSERT_TRUE(sif.Create(stream));
        sif.Begin(std::make_unique<CTestSif>(), 1);
        // Once an AU has been appended, the table's place after the record is fixed, so a record
        // that grows by Finish makes Finish throw FileError.
        sif.AppendAu({1, 0, 0, 0, 0, 0});
        static_cast<CTestSif*>(sif.Data())->Long = true;
        EXPECT_THROW(sif.Finish(), FileError);
    }
}

// A writer that never finishes leaves nothing: not under the final name, not under its own.
TEST(SifFile, AnUnfinishedFileGoes) {
    test::TempDir dir;
    test::TempDir cache;  // a cache of the test's own: none of another test's files
    test::ScopedEnv cacheFolder{"XDG_CACHE_HOME", cache.Path()};
    std::string stream = dir / "sub.sup";
    test::WriteFile(stream, {1});
    std::string temporary;
    {
        CSifWriter sif;
        ASSERT_TRUE(sif.Create(stream));
        temporary = sif.Path();
        sif.Begin(std::make_unique<CTestSif>(), 1);
        EXPECT_TRUE(FileExists(temporary));
    }
    // Destroying a writer that never reached Finish removes its temporary file.
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_FALSE(FileExists(SifPathOf(stream)));
}

// A valid stream information file of a PG stream of three AUs over a stream of 100 bytes.
struct ValidFile {
    test::TempDir dir;
    std::string sif = dir / "s.sup.dsi";
    StreamFileStatus stream{1000, 100};
    std::vector<uint8_t> bytes;

    ValidFile() {
        SIF_HEADER h;
        h.StreamCodingType = 0x90;
        h.NumberOfAus = 3;
        h.DataLength = 30;
        h.ModificationTime = 1000;
        h.AuTableOffset = 63;
        LeWriter out;
        h.Write(out);
        CTestSif record;
        record.Value = 0x4242;
        record.Write(out);
        for (uint32_t n = 0; n < 3; ++n) SIF_AU{10, 10 + n * 20, 0x16, n, 1000 + n, 0}.Write(out);
        bytes = out.Take();
    }
    // Writes the bytes afresh on each call, so a case can alter them or the stream status first.
    SifReadStatus Read(CStreamInfo& info) const {
        test::WriteFile(sif, bytes);
        return ReadSifFile(sif, stream, TestFactory, info);
    }
};

TEST(SifFile, ReadsAValidFile) {
    ValidFile f;
    CStreamInfo info;
    ASSERT_EQ(f.Read(info), SifReadStatus::ok);
    EXPECT_EQ(info.CodingType(), 0x90);
    EXPECT_EQ(static_cast<CTestSif*>(info.Data.get())->Value, 0x4242);
    ASSERT_EQ(info.AuTable.size(), 3u);
    SIF_AU au;
    ASSERT_TRUE(info.GetAu(2, au));
    // Offset 10 + 2 × 20 = 50; the remaining fields follow from n = 2.
    EXPECT_EQ(au, (SIF_AU{10, 50, 0x16, 2, 1002, 0}));
    EXPECT_FALSE(info.GetAu(3, au));
}

TEST(SifFile, DamagedOrStaleFilesAreNotTrusted) {
    struct Case {
        const char* label;
        std::function<void(ValidFile&)> damage;
        SifReadStatus expected;
    };
    // Only a changed modification time gives stale; every other case is invalid. The record ends
    // at 63, so 59 lies inside it. 56 bytes cuts the header and 60 the record. The table needs 63
    // + 3 × 28 = 147 bytes, so dropping one byte fails. A stream length of 59 puts the last AU (50
    // + 10) past its end. 63 + 28 + 4 is the second AU's offset field, and 13 is the AU duration.
    const Case cases[] = {
        {"wrong magic", [](ValidFile& f) { f.bytes[3] = 'G'; }, SifReadStatus::invalid},
        {"no AUs", [](ValidFile& f) { PutLE32(f.bytes, 9, 0); }, SifReadStatus::invalid},
        {"no data", [](ValidFile& f) { PutLE32(f.bytes, 41, 0); }, SifReadStatus::invalid},
        {"other modification time", [](ValidFile& f) { f.stream.ModificationTime = 1001; },
         SifReadStatus::stale},
        {"header cut short", [](ValidFile& f) { f.bytes.resize(56); }, SifReadStatus::invalid},
        {"record cut short", [](ValidFile& f) { f.bytes.resize(60); }, SifReadStatus::invalid},
        {"table offset inside the header", [](ValidFile& f) { PutLE32(f.bytes, 37, 20); },
         SifReadStatus::invalid},
        {"table offset before the record ends", [](ValidFile& f) { PutLE32(f.bytes, 37, 59); },
         SifReadStatus::invalid},
        {"table offset past the end", [](ValidFile& f) { PutLE32(f.bytes, 37, 5000); },
         SifReadStatus::invalid},
        {"table one byte short", [](ValidFile& f) { f.bytes.pop_back(); }, SifReadStatus::invalid},
        {"huge AU count", [](ValidFile& f) { PutLE32(f.bytes, 9, 0xFFFFFFFF); },
         SifReadStatus::invalid},
        {"AU past the end of the stream", [](ValidFile& f) { f.stream.Length = 59; },
         SifReadStatus::invalid},
        {"AU offset beyond the stream",
         [](ValidFile& f) { PutLE32(f.bytes, 63 + 28 + 4, 0xFFFFFFF0); }, SifReadStatus::invalid},
        {"AU duration not a number",
         [](ValidFile& f) {
             double nan = std::numeric_limits<double>::quiet_NaN();
             std::memcpy(&f.bytes[13], &nan, 8);
         },
         SifReadStatus::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ValidFile f;
        c.damage(f);
        CStreamInfo info;
        EXPECT_EQ(f.Read(info), c.expected);
    }
}

TEST(SifFile, MissingFileOrUnknownRecordType) {
    ValidFile f;
    CStreamInfo info;
    EXPECT_EQ(ReadSifFile(f.dir / "none.dsi", f.stream, TestFactory, info),
              SifReadStatus::cannotOpen);
    test::WriteFile(f.sif, f.bytes);
    // A factory that returns no record makes the file invalid even though its bytes are whole.
    auto none = [](uint8_t) { return std::unique_ptr<CSifData>(); };
    EXPECT_EQ(ReadSifFile(f.sif, f.stream, none, info), SifReadStatus::invalid);
}

TEST(SifFile, AuIndexOfConstantRateAudio) {
    struct Case {
        const char* label;
        uint8_t codingType;
        uint32_t bitRate, extBitRate, firstOffset, count;
        uint64_t dataLength;
        double duration;
        uint32_t n;
        SIF_AU expected;
    };
    // Size is bit rate × duration / 8 (448000 × 0.032 / 8 = 1792), offset is first offset + n ×
    // size, and times start at 131070 and advance 90 ticks per ms (LPCM 4th: 131070 + 3 × 450 =
    // 132420). For the E-AC-3 pair a core and its extension form 2816 bytes at one time: AU 2 is
    // pair 1's core at 1024 + 2816, and AU 3 is its extension after the 1792-byte core, with Flags
    // 1, both at 131070 + 2880.
    const Case cases[] = {
        // 48 kHz, 16 bits, 2 channels: 192,000 bytes a second, 960 bytes every 5 ms.
        {"LPCM first", 0x80, 1536000, 0, 44, 10, 9600, 5.0, 0, {960, 44, 0, 131070, 131070, 0}},
        {"LPCM 4th", 0x80, 1536000, 0, 44, 10, 9600, 5.0, 3, {960, 2924, 0, 132420, 132420, 0}},
        {"AC-3 3rd", 0x81, 448000, 0, 0, 10, 17920, 32.0, 2, {1792, 3584, 0, 136830, 136830, 0}},
        {"E-AC-3 alone", 0xA1, 256000, 0, 0, 4, 4096, 32.0, 1, {1024, 1024, 0, 133950, 133950, 0}},
        // AC-3 frames of 1792 bytes alternate with E-AC-3 frames of 1024 bytes.
        {"E-AC-3 pair, core",
         0x84,
         448000,
         256000,
         1024,
         6,
         8448,
         32.0,
         2,
         {1792, 1024 + 2816, 0, 133950, 133950, 0}},
        {"E-AC-3 pair, extension",
         0x84,
         448000,
         256000,
         1024,
         6,
         8448,
         32.0,
         3,
         {1024, 1024 + 2816 + 1792, 1, 133950, 133950, 0}},
        // 1001/48 ms frames: 1876.875 ticks, cut to 1876.
        {"fractional ticks",
         0x81,
         448000,
         0,
         0,
         10,
         17920,
         1001.0 / 48,
         1,
         {1792, 1792, 0, 132946, 132946, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CStreamInfo info;
        info.Header.StreamCodingType = c.codingType;
        info.Header.BitRate = c.bitRate;
        info.Header.ExtBitRate = c.extBitRate;
        info.Header.FirstAuOffset = c.firstOffset;
        info.Header.NumberOfAus = c.count;
        info.Header.DataLength = c.dataLength;
        info.Header.AuDuration = c.duration;
        SIF_AU au;
        ASSERT_TRUE(info.GetAu(c.n, au));
        EXPECT_EQ(au, c.expected);
        // An index equal to the count is past the last AU.
        EXPECT_FALSE(info.GetAu(c.count, au));
    }
}

// With the table empty, GetAu has no AU to give for LPCM without a bit rate, for a video type or
// for graphics.
TEST(SifFile, NoAuIndexWithoutSizes) {
    CStreamInfo info;
    info.Header.NumberOfAus = 5;
    info.Header.DataLength = 100;
    SIF_AU au;
    info.Header.StreamCodingType = 0x80;  // no bit rate: no AU size
    EXPECT_FALSE(info.GetAu(0, au));
    info.Header.StreamCodingType = 0x1B;  // video has no index here
    EXPECT_FALSE(info.GetAu(0, au));
    info.Header.StreamCodingType = 0x90;  // graphics without its table
    EXPECT_FALSE(info.GetAu(0, au));
}

}  // namespace
}  // namespace vx
