/*
 * Turns a 12-byte HDMV navigation command back into the one-line text form. It reads byte 0's
 * operand count, group and sub-group and the option fields, then maps them to a mnemonic through
 * the keyword tables that nav_command exposes. Branch, compare and "Set" commands print their
 * operands as registers or decimal immediates. System commands (set group, sub-group 1) print each
 * operand as "0x" and eight hex digits, which ParseCommand refuses to read back. Any field
 * combination without a mnemonic, and any operand count above 2, becomes "Unknown" followed by all
 * twelve bytes in hex.
 */
#include "bdmv/nav_disasm.h"

#include <cstdio>

#include "bdmv/nav_command.h"

namespace vx {

namespace {

// Index 0 reads bytes 4-7 and index 1 reads bytes 8-11, big-endian; e.g. bytes 00 00 07 DB give
// 2011.
uint32_t Operand(const CNavCmd& command, int index) {
    const uint8_t* p = command.bytes.data() + 4 + 4 * index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// An operand as the text form spells it: a register (bit 31 marks a player status register,
// else the low 12 bits number a general-purpose one) or an immediate value.
std::string OperandText(const CNavCmd& command, int index) {
    // Byte 1 bit 7 flags operand 0 and bit 6 flags operand 1, hence the shift by 7 - index.
    const bool immediate = (command.bytes[1] >> (7 - index)) & 1;
    const uint32_t value = Operand(command, index);
    if (immediate)
        return std::to_string(value);
    // Only the low 7 bits are kept, so the printed PSR number is always 0-127.
    if (value & 0x80000000u)
        return "PSR" + std::to_string(value & 0x7F);
    return "GPR" + std::to_string(value & 0xFFF);
}

// Appends a space and the word (appending, not operator+, keeps GCC 12's -Wrestrict quiet).
void AddWord(std::string& text, std::string_view word) {
    text += ' ';
    text += word;
}

std::string Hex32(uint32_t value) {
    // Sixteen bytes hold "0x", eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string RawBytes(const CNavCmd& command) {
    std::string text = "Unknown";
    for (uint8_t byte : command.bytes) {
        // Room for a space, two hex digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        text += hex;
    }
    return text;
}

// The mnemonic of a branch command by sub-group and branch option, or none.
std::string_view BranchMnemonic(int subGroup, int option) {
    static constexpr NavKeyword kGoTo[] = {NavKeyword::kNop, NavKeyword::kGoTo, NavKeyword::kBreak};
    static constexpr NavKeyword kJump[] = {NavKeyword::kJumpObject, NavKeyword::kJumpTitle,
                                           NavKeyword::kCallObject, NavKeyword::kCallTitle,
                                           NavKeyword::kResume};
    static constexpr NavKeyword kPlay[] = {
        NavKeyword::kPlayPlaylist,       NavKeyword::kPlayPlaylistAtPlayItem,
        NavKeyword::kPlayPlaylistAtMark, NavKeyword::kTerminatePlaylist,
        NavKeyword::kLinkPlayItem,       NavKeyword::kLinkMark};
    // The option comes from a 4-bit field and is never negative, so only the upper bound against
    // each table's size is checked.
    if (subGroup == 0 && option < 3)
        return MnemonicOf(kGoTo[option]);
    if (subGroup == 1 && option < 5)
        return MnemonicOf(kJump[option]);
    if (subGroup == 2 && option < 6)
        return MnemonicOf(kPlay[option]);
    return {};
}

std::string_view SystemMnemonic(int option) {
    static constexpr NavKeyword kSystem[] = {
        NavKeyword::kSetStream,    NavKeyword::kSetNVTimer,    NavKeyword::kSetButtonPage,
        NavKeyword::kEnableButton, NavKeyword::kDisableButton, NavKeyword::kSetSecondaryStream,
        NavKeyword::kPopUpMenuOff, NavKeyword::kStillOn,       NavKeyword::kStillOff};
    // Options 1-9 map to table indices 0-8; options 0 and 10-31 yield an empty mnemonic.
    return option >= 1 && option <= 9 ? MnemonicOf(kSystem[option - 1]) : std::string_view();
}

}  // namespace

std::string DisassembleCommand(const CNavCmd& command) {
    const int operands = command.bytes[0] >> 5;
    const int group = (command.bytes[0] >> 3) & 3;
    const int subGroup = command.bytes[0] & 7;
    const int branchOption = command.bytes[1] & 0x0F;
    const int compareOption = command.bytes[2] & 0x0F;
    const int setOption = command.bytes[3] & 0x1F;
    // The 3-bit count can reach 7, but only two operand fields exist.
    if (operands > 2)
        return RawBytes(command);

    std::string text;
    switch (group) {
        case 0: {
            const std::string_view mnemonic = BranchMnemonic(subGroup, branchOption);
            if (mnemonic.empty())
                return RawBytes(command);
            text = std::string(mnemonic);
            // E.g. byte 0 0x21 (one operand, group 0, sub-group 1) with byte 1 0x81 (immediate,
            // option 1) and operand 5 prints "JumpTitle 5".
            for (int i = 0; i < operands; ++i) AddWord(text, OperandText(command, i));
            return text;
        }
        case 1: {
            // Compare options 0 and 8-15 fall outside OperatorOf's table and give an empty symbol.
            const std::string_view symbol = OperatorOf(CompareOp(compareOption));
            if (subGroup != 0 || symbol.empty() || operands != 2)
                return RawBytes(command);
            text = "If";
            AddWord(text, OperandText(command, 0));
            AddWord(text, symbol);
            AddWord(text, OperandText(command, 1));
            return text;
        }
        case 2: {
            if (subGroup == 0) {
                const std::string_view symbol = OperatorOf(SetOp(setOption));
                if (symbol.empty() || operands < 1)
                    return RawBytes(command);
                text = "Set";
                AddWord(text, OperandText(command, 0));
                AddWord(text, symbol);
                // A one-operand "Set" prints no source operand.
                if (operands == 2)
                    AddWord(text, OperandText(command, 1));
                return text;
            }
            // Sub-groups 2-7 of the set group have no mnemonic and print as raw bytes.
            const std::string_view mnemonic = subGroup == 1 ? SystemMnemonic(setOption) : "";
            if (mnemonic.empty())
                return RawBytes(command);
            text = std::string(mnemonic);
            for (int i = 0; i < operands; ++i) AddWord(text, Hex32(Operand(command, i)));
            return text;
        }
        default:
            return RawBytes(command);
    }
}

}  // namespace vx
