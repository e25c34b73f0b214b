/*
 * Checks the fixed tables that turn a one-byte stream coding code into a long name, a short name
 * and a stream category, and a parse result code into the text the user sees. Each table test
 * walks a local array of expected rows, with SCOPED_TRACE or a streamed code, so a failure names
 * the entry that broke. Codes next to the known ones are probed too, to pin down that lookups
 * answer only for listed entries.
 */
#include "streams/coding_types.h"

#include <gtest/gtest.h>

#include <string>

#include "streams/parser_base.h"

namespace vx {
namespace {

// One expected row of the coding type table. The short name need not be unique: 0x84 and 0xA1 both
// expect "EAC-3".
struct NameCase {
    uint8_t code;
    const char* name;
    const char* shortName;
    StreamCategory category;
};

// ASSERT_NE stops the row before EXPECT_STREQ would compare a null long name, so a missing entry
// fails cleanly instead of comparing against null.
TEST(CodingTypes, NamesAndCategories) {
    const NameCase cases[] = {
        {0x02, "MPEG-2 Video", "MPEG-2 Video", StreamCategory::video},
        {0x1B, "MPEG-4 AVC/h.264", "MPEG-4 AVC/H.264", StreamCategory::video},
        {0xEA, "VC-1", "VC-1", StreamCategory::video},
        {0x24, "HEVC/H.265", "HEVC", StreamCategory::video},
        {0x80, "LPCM (WAV)", "LPCM audio", StreamCategory::audio},
        {0x81, "AC-3", "AC-3", StreamCategory::audio},
        {0x82, "DTS", "DTS", StreamCategory::audio},
        {0x83, "TrueHD/Dolby Lossless", "TrueHD", StreamCategory::audio},
        {0x84, "Dolby Digital Plus/E-AC3", "EAC-3", StreamCategory::audio},
        {0x85, "DTS-HD except XLL", "DTS-HD except XLL", StreamCategory::audio},
        {0x86, "DTS-HD XLL", "DTS-HD XLL", StreamCategory::audio},
        {0xA1, "Dolby Digital Plus (2nd Audio)", "EAC-3", StreamCategory::audio},
        {0xA2, "DTS-HD LBR (2nd Audio)", "DTS-HD LBR", StreamCategory::audio},
        {0x90, "PG/Subtitle", "PG(Subtitle)", StreamCategory::pg},
        {0x91, "IG/Menu", "IG(Menu)", StreamCategory::ig},
        {0x92, "Text subtitle", "Text subtitle", StreamCategory::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        ASSERT_NE(CodingTypeName(c.code), nullptr);
        EXPECT_STREQ(CodingTypeName(c.code), c.name);
        EXPECT_STREQ(CodingTypeShortName(c.code), c.shortName);
        EXPECT_EQ(CategoryOf(c.code), c.category);
    }
}

// Neighbours of listed codes, such as 0x25 beside 0x24 and 0x87 beside 0x86, must give null for
// both names and StreamCategory::none, so lookups are exact and not range-based.
TEST(CodingTypes, OtherCodesHaveNoNameOrCategory) {
    for (int code :
         {0x00, 0x01, 0x03, 0x0F, 0x1A, 0x25, 0x87, 0x8F, 0x93, 0xA0, 0xA3, 0xE9, 0xFF}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CodingTypeName(uint8_t(code)), nullptr);
        EXPECT_EQ(CodingTypeShortName(uint8_t(code)), nullptr);
        EXPECT_EQ(CategoryOf(uint8_t(code)), StreamCategory::none);
    }
}

// The expected strings are compared byte for byte, spelling and trailing space included, because
// these are the texts shown to the user.
TEST(ParseResultMessages, TextsAsShownToTheUser) {
    const std::pair<int, const char*> cases[] = {
        {kParseOk, "Parse sucessfully! "},
        {kParseCancelled, "Parse canceled! "},
        {kUnknownFormat, "Unknown file format! "},
        {kIncompatibleFile, "Incompatible file! "},
        {kOpenFileError, "Open file error! "},
        {kCreateSifError, "Create stream info file error! "},
        {kReadFileError, "Read file error! "},
        {kWriteFileError, "Write file error! "},
        {kSyntaxIllegal, "Syntax illegal! "},
        {kNoSequenceHeader, "No Sequence header! "},
        {kWrongBitstreamId, "Wrong bitstream Id! "},
        {kWrongSampleBits, "Wrong sample bits! "},
        {kWrongSampleRate, "Wrong sample rate! "},
        {kWrongBitrate, "Wrong bitrate! "},
        {kWrongChannelCount, "Wrong channel count! "},
        {kWrongAudioCodingMode, "Wrong audio coding mode! "},
        {kWrongAudioBlocksCount, "Wrong audio blocks count! "},
        {kWrongProgressiveFlag, "Wrong progressive/interlace flag! "},
        {kWrongEntryPointPosition, "Wrong entry point posistion! "},
        {kFixedFrameRateFalse, "Fixed frame rate is false! "},
        {kWrongLowDelayHrdFlag, "Wrong low-delay HRD flag! "},
        {kWrongExtensionMode, "Wrong extention mode! "},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(ResultMessage(code), text) << code;
}

// Every code from 0 up to kParseResultCount must have a text of at least three characters ending
// in "! ".
TEST(ParseResultMessages, EveryCodeOfTheTableHasATextEndingInExclamationAndSpace) {
    for (int code = 0; code < kParseResultCount; ++code) {
        std::string text = ResultMessage(code);
        ASSERT_GE(text.size(), 3u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "! ") << code;
    }
    // Pins the table at 46 entries, so adding a code makes this test fail until the count is
    // updated; the first code past the end, and -1, give an empty string rather than failing.
    EXPECT_EQ(kParseResultCount, 46);
    EXPECT_STREQ(ResultMessage(46), "");
    EXPECT_STREQ(ResultMessage(-1), "");
}

}  // namespace
}  // namespace vx
