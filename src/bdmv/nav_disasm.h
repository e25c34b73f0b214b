#pragma once
// Navigation commands read back as text, for showing a disc's programs: the mnemonic and its
// operands in the spelling the text form of the authoring code uses ("JumpTitle 1",
// "If GPR2010 == 1", "Set GPR2011 = PSR1"). Immediate operands are decimal, registers "GPRn"
// or "PSRn". The bit-packed operands of the system-setting commands (SetStream and the like)
// are shown in hexadecimal. A command outside the instruction set shows its 12 bytes.

#include <string>

#include "bdmv/nav_cmd.h"

namespace vx {

std::string DisassembleCommand(const CNavCmd& command);

}  // namespace vx
