#pragma once
// Command lists compared as text: what the disassembler reads from the bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdmv/nav_command.h"
#include "bdmv/nav_disasm.h"

namespace vx::test {

inline std::vector<std::string> Texts(const CNavCmds& commands) {
    std::vector<std::string> texts;
    for (const CNavCmd* command : commands.Records()) texts.push_back(DisassembleCommand(*command));
    return texts;
}

// The texts of command lines as the command parser assembles them and the disassembler reads
// them back.
inline std::vector<std::string> Assembled(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        CNavCmd command;
        EXPECT_TRUE(ParseCommand(line, command)) << line;
        texts.push_back(DisassembleCommand(command));
    }
    return texts;
}

}  // namespace vx::test
