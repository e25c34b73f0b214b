/*
 * Checks the navigation command disassembler in two ways. First, each text is parsed by
 * ParseCommand and disassembled again, and it must come back as the same string. Second, hex byte
 * strings are copied into a CNavCmd and must disassemble to the expected text. Bytes outside the
 * instruction set come out as Unknown followed by every byte.
 */
#include "bdmv/nav_disasm.h"

#include <gtest/gtest.h>

#include "bdmv/nav_command.h"
#include "support.h"

namespace vx {
namespace {

// Commands assembled from their text read back as the same text.
TEST(NavDisassembly, AssembledCommandsReadBackAsTheirText) {
    const char* texts[] = {
        "Nop",
        "GoTo 3",
        "Break",
        "JumpObject 2",
        "JumpTitle GPR10",
        "CallTitle 1",
        "Resume",
        "PlayPlaylist 7",
        "PlayPlaylistAtPlayItem 1 2",
        "PlayPlaylistAtMark 0 GPR10",
        "TerminatePlaylist",
        "LinkMark 3",
        "If GPR2010 == 1",
        "If GPR1 & 4",
        "If GPR3 < PSR1",
        "Set GPR2011 = PSR1",
        "Set GPR0 Random 10",
        "Set GPR5 >> 2",
        "PopUpMenuOff",
        "StillOn",
    };
    for (const char* text : texts) {
        CNavCmd command;
        // ASSERT stops the test at the first text that does not parse and names it, since
        // disassembling an unparsed command would compare nothing meaningful.
        ASSERT_TRUE(ParseCommand(text, command)) << text;
        EXPECT_EQ(DisassembleCommand(command), text);
    }
}

// Commands as tsMuxer wrote them into the fixture disc's movie objects, and what lies outside
// the instruction set.
TEST(NavDisassembly, FileBytes) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {"50 40 00 01 00 00 00 03 00 00 FF FF", "Set GPR3 = 65535"},
        {"50 00 00 01 00 00 00 0A 00 00 00 03", "Set GPR10 = GPR3"},
        {"48 40 03 00 00 00 00 0A 00 00 FF FF", "If GPR10 != 65535"},
        {"42 82 00 00 00 00 00 00 00 00 00 0A", "PlayPlaylistAtMark 0 GPR10"},
        {"21 81 00 00 00 00 00 00 00 00 00 00", "JumpTitle 0"},
        {"00 02 00 00 00 00 00 00 00 00 00 00", "Break"},
        {"51 C0 00 01 00 00 00 0A 80 00 00 00", "SetStream 0x0000000A 0x80000000"},
        {"E0 00 00 00 00 00 00 00 00 00 00 00", "Unknown E0 00 00 00 00 00 00 00 00 00 00 00"},
        {"18 00 00 00 00 00 00 00 00 00 00 00", "Unknown 18 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        CNavCmd command;
        const std::vector<uint8_t> bytes = test::Hex(c.bytes);
        // The copy starts at the first byte of command.bytes, so each case's byte string must fit
        // that array.
        std::copy(bytes.begin(), bytes.end(), command.bytes.begin());
        // Streaming the hex string names the failing case in the message.
        EXPECT_EQ(DisassembleCommand(command), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace vx
