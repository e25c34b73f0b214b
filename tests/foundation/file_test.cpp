/*
 * Tests the foundation's file layer: opening, reading and seeking files, whole-file reads and
 * writes, atomic files that copy from another file or write past the page cache, the aligned large
 * buffer, file and folder helpers, bounded big-endian byte reading and writing, message sinks and
 * progress callbacks. Each file test makes its files in a fresh test::TempDir. Failures are
 * checked both as a false return that fills a FileError passed in and as a thrown FileError or
 * ParseError.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "foundation/large_buffer.h"
#include "foundation/messages.h"
#include "support.h"

namespace vx {
namespace {

TEST(SeekableFile, ReadsSeeksAndReportsLength) {
    test::TempDir dir;
    test::WriteFile(dir / "f", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CFile file;
    ASSERT_TRUE(file.Open(dir / "f", CFile::modeRead));
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.GetFilePath(), dir / "f");
    // Three back from the end of a 10-byte file is offset 7, so the 8-byte read below gets only
    // bytes 7, 8 and 9.
    EXPECT_EQ(file.Seek(-3, CFile::end), 7u);
    uint8_t buf[8] = {};
    EXPECT_EQ(file.Read(buf, sizeof buf), 3u) << "short count at end of file";
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(file.Seek(2, CFile::begin), 2u);
    // A seek from the current place adds to it: 2 + 3 = 5.
    EXPECT_EQ(file.Seek(3, CFile::current), 5u);
    EXPECT_EQ(file.GetPosition(), 5u);
}

TEST(SeekableFile, WriteTruncatesAndErrorsCarryTheSystemDescription) {
    test::TempDir dir;
    test::WriteFile(dir / "f", std::vector<uint8_t>(100, 0xFF));
    // Two bytes written over the 100 leave a 2-byte file, so the old length is not kept.
    WriteWholeFile(dir / "f", {1, 2});
    EXPECT_EQ(ReadWholeFile(dir / "f"), (std::vector<uint8_t>{1, 2}));

    CFile file;
    // Starts empty; the failing Open below fills in its description and path.
    FileError error("", 0);
    EXPECT_FALSE(file.Open(dir / "missing", CFile::modeRead, &error));
    EXPECT_EQ(error.Description(), std::strerror(ENOENT));
    EXPECT_EQ(error.Path(), dir / "missing");
    EXPECT_FALSE(file.Open(dir.Path(), CFile::modeRead, &error)) << "a folder is not a file";
    EXPECT_THROW(ReadWholeFile(dir / "missing"), FileError);
    EXPECT_THROW(WriteWholeFile(dir / "no/such/folder", {1}), FileError);
}

// Copying from a file the kernel cannot copy from in place (a memory file, on another file
// system than the test's folder unless that is memory too) goes through the buffer, which the
// copy sizes itself when the caller gives none; the input's position is where the copy starts.
TEST(AtomicFile, WriteFromCopiesFromAnyFileAtItsPosition) {
    test::TempDir dir;
    const int memory = ::memfd_create("vexilla-test", 0);
    ASSERT_GE(memory, 0);
    std::vector<uint8_t> bytes(3 << 20);
    // The value depends on both the index and the 4096-byte run it lies in, so a shifted or
    // repeated block of the copy would not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 4096);
    ASSERT_EQ(::write(memory, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    CFile input;
    // Opening through /proc/self/fd gives the CFile a descriptor of its own, so the memfd's own
    // descriptor can be closed right after.
    ASSERT_TRUE(input.Open("/proc/self/fd/" + std::to_string(memory), CFile::modeRead));
    ::close(memory);
    input.Seek(1000, CFile::begin);
    CAtomicFile out;
    out.Open(dir / "copy");
    std::vector<uint8_t> buffer;
    EXPECT_EQ(out.WriteFrom(input, 2 << 20, buffer), uint64_t(2 << 20));
    // Of 3 MiB, 1000 bytes are skipped and 2 MiB already copied, so 3145728 − 1000 − 2097152 =
    // 1047576 bytes remain for this request.
    EXPECT_EQ(out.WriteFrom(input, 2 << 20, buffer), bytes.size() - 1000 - (2 << 20));  // short
    out.Commit();
    EXPECT_EQ(ReadWholeFile(dir / "copy"), std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()));
}

// Writes meant for the disk directly: whole aligned blocks go past the page cache, and the first
// write that is not one (its memory, its length or the file's length off the block grid) and all
// after it go through the page cache. Whatever the order, the file holds every byte in the order
// written.
TEST(AtomicFile, DirectWritesKeepEveryByteWhateverTheirAlignment) {
    // The size of a block of the grid that direct writes must keep to.
    constexpr size_t kBlock = CAtomicFile::kDirectAlignment;
    struct Write {
        size_t offset;  // into the aligned source memory: off the grid when not a block multiple
        size_t count;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
    } cases[] = {
        {"blocks only", {{0, 2 * kBlock}, {2 * kBlock, kBlock}}},
        {"blocks, then a tail", {{0, 3 * kBlock}, {0, 700}}},
        {"a tail between blocks", {{0, kBlock}, {kBlock, 192}, {0, 2 * kBlock}}},
        {"memory off the grid", {{16, kBlock}, {0, kBlock}}},
        {"nothing but small writes", {{5, 1}, {0, 191}}},
    };
    std::vector<uint8_t> storage(8 * kBlock);
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = uint8_t(i * 13 + i / 251);
    // Rounds the start up to the next block boundary; the outer modulo makes it add nothing when
    // storage is already aligned. Eight blocks leave at least seven after rounding, more than the
    // largest case reads.
    uint8_t* aligned = storage.data() + (kBlock - uintptr_t(storage.data()) % kBlock) % kBlock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::vector<uint8_t> expected;
        CAtomicFile out;
        // Opened with true, unlike the copy test above, so the direct path is taken while the
        // writes allow it.
        out.Open(dir / "out", true);
        for (const Write& w : c.writes) {
            out.Write(aligned + w.offset, w.count);
            expected.insert(expected.end(), aligned + w.offset, aligned + w.offset + w.count);
            // The length counts every byte so far, whether it went directly or through the page
            // cache.
            EXPECT_EQ(out.GetLength(), expected.size());
        }
        out.Commit();
        EXPECT_EQ(ReadWholeFile(dir / "out"), expected);
    }
}

// The multiplexer's output buffer: zeroed, aligned so that its blocks go to the disk directly,
// every byte usable, and handed over whole when moved.
TEST(LargeBuffer, IsZeroedAlignedForDirectWritesAndMoves) {
    // One byte, exactly one block, and 5 MiB plus 3 bytes, whose end is off the grid.
    for (const size_t size : {size_t(1), CAtomicFile::kDirectAlignment, size_t(5 << 20) + 3}) {
        SCOPED_TRACE(size);
        CLargeBuffer buffer(size);
        ASSERT_NE(buffer.Data(), nullptr);
        EXPECT_EQ(buffer.Size(), size);
        EXPECT_EQ(uintptr_t(buffer.Data()) % CAtomicFile::kDirectAlignment, 0u);
        EXPECT_EQ(std::count(buffer.Data(), buffer.Data() + size, 0), ptrdiff_t(size));
        std::fill(buffer.Data(), buffer.Data() + size, 0x47);
        const uint8_t* data = buffer.Data();
        CLargeBuffer moved = std::move(buffer);
        // Moving leaves the source empty, not sharing the memory.
        EXPECT_EQ(buffer.Data(), nullptr);
        EXPECT_EQ(buffer.Size(), 0u);
        EXPECT_EQ(moved.Data(), data);
        EXPECT_EQ(std::count(moved.Data(), moved.Data() + size, 0x47), ptrdiff_t(size));
    }
    // A zero size allocates nothing.
    EXPECT_EQ(CLargeBuffer(0).Data(), nullptr);
}

TEST(FileSystem, CopiesDeletesAndCreatesFolders) {
    test::TempDir dir;
    test::WriteFile(dir / "a", {1, 2, 3});
    test::WriteFile(dir / "b", {9});
    EXPECT_TRUE(CopyFileOverwrite(dir / "a", dir / "b"));
    EXPECT_EQ(ReadWholeFile(dir / "b"), (std::vector<uint8_t>{1, 2, 3}));
    FileError error("", 0);
    EXPECT_FALSE(CopyFileOverwrite(dir / "missing", dir / "c", &error));
    EXPECT_EQ(error.Error(), ENOENT);
    EXPECT_TRUE(DeleteFile(dir / "a"));
    // The second delete fails because the file is already gone.
    EXPECT_FALSE(DeleteFile(dir / "a"));
    EXPECT_TRUE(CreateFolder(dir / "sub"));
    EXPECT_TRUE(CreateFolder(dir / "sub")) << "an existing folder is fine";
    EXPECT_FALSE(DeleteFile(dir / "sub")) << "deleting files leaves folders";
    EXPECT_FALSE(CreateFolder(dir / "b")) << "a file is in the way";
    EXPECT_FALSE(TempFolder().empty());
}

TEST(ByteReader, RefusesEveryAccessPastTheEnd) {
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    ByteReader r(data, sizeof data);
    // Big-endian: bytes 0x12, 0x34 read as 0x1234.
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U24(), 0x56789Au);
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_THROW(r.U8(), ParseError);
    ByteReader s(data, sizeof data);
    EXPECT_THROW(s.U64(), ParseError);
    EXPECT_EQ(s.Position(), 0u) << "a failed read does not move";
    // Seeking to the end (5) is allowed; one past it is not.
    EXPECT_THROW(s.Seek(6), ParseError);
    EXPECT_NO_THROW(s.Seek(5));
    EXPECT_THROW(s.Skip(1), ParseError);
    s.Seek(1);
    // Sub takes bytes 1 and 2 and moves s past them, to 3, so only 2 bytes remain for the
    // Vector(3) below.
    ByteReader sub = s.Sub(2);
    EXPECT_EQ(sub.U16(), 0x3456);
    EXPECT_THROW(sub.U8(), ParseError) << "a sub-reader ends where its block ends";
    EXPECT_THROW(s.Vector(3), ParseError);
}

TEST(ByteWriter, WritesBigEndianAndPatchesLengths) {
    ByteWriter w;
    w.U32(0);  // length of what follows, patched below
    w.U16(0xABCD);
    w.Text("INDX", 4);
    // Text pads to the given width with zeros: "ab" becomes 61 62 00 00.
    w.Text("ab", 4);
    // 14 bytes written minus the 4 of the length field itself give 10, 0x0A.
    w.PatchU32(0, uint32_t(w.Position() - 4));
    EXPECT_EQ(test::ToHex(w.Buffer()), "00 00 00 0A AB CD 49 4E 44 58 61 62 00 00");
    // Four bytes at 12 would end at 16, past the 14 written.
    EXPECT_THROW(w.PatchU32(12, 1), std::out_of_range);
    EXPECT_EQ(HexString(w.Buffer()).substr(0, 8), "0000000a");
}

TEST(Messages, GoToTheInstalledSinkAndCaptureRestoresIt) {
    std::vector<std::string> outer;
    // The sink in place before is kept and put back at the end, so tests after this one get it
    // back.
    MessageSink previous = SetMessageSink([&](const std::string& t) { outer.push_back(t); });
    {
        // The capture takes every message for its scope, then puts the outer sink back, which is
        // why "after" reaches outer.
        MessageCapture capture;
        ShowMessage("Stream parse error:\n/x.mpls");
        ASSERT_EQ(capture.Texts().size(), 1u);
        EXPECT_EQ(capture.Texts()[0], "Stream parse error:\n/x.mpls");
    }
    ShowMessage("after");
    EXPECT_EQ(outer, (std::vector<std::string>{"after"}));
    SetMessageSink(std::move(previous));
}

TEST(Progress, ACallbackThatReturnsFalseCancels) {
    struct Seen {
        std::vector<int> statuses;
        int stopAt = 50;
    } seen;
    ProgressCallback cb{
        [](void* context, const ProgressRecord& r) {
            auto* s = static_cast<Seen*>(context);
            s->statuses.push_back(r.status);
            // Cancels at the first percent report at or above 50, and goes on for every other
            // record.
            return !(r.status == ProgressRecord::percent && r.percentDone >= s->stopAt);
        },
        &seen};
    EXPECT_TRUE(cb.Title("Analysing"));
    EXPECT_TRUE(cb.Status("a.ac3"));
    EXPECT_TRUE(cb.Percent(10));
    EXPECT_FALSE(cb.Percent(50));
    EXPECT_TRUE(cb.HideBar());
    // Title, Status, the two Percent calls and HideBar record statuses 2, 1, 0, 0 and 3 in that
    // order; the refused Percent(50) is still recorded.
    EXPECT_EQ(seen.statuses, (std::vector<int>{2, 1, 0, 0, 3}));
    EXPECT_TRUE(ProgressCallback{}.Percent(100)) << "no callback means go on";
}

}  // namespace
}  // namespace vx
