/*
 * Runs MakeMenus with a factory that makes a new key-picture reader at the thumbnail source size,
 * sends its output to out and each collected warning to stderr, then returns what MakeMenus
 * returns.
 */
#include "cli/menu_commands.h"

#include <iostream>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "player/video_frame.h"
#include "templates/thumbnail.h"

namespace vx::cli {

int RunMenuMake(const SMenuMakeOptions& options, std::ostream& out) {
    std::vector<std::string> warnings;
    const int made = MakeMenus(
        options, [] { return NewKeyPictureReader(kThumbnailSourceWidth, kThumbnailSourceHeight); },
        out, &warnings);
    for (const std::string& warning : warnings) std::cerr << "warning: " << warning << '\n';
    return made;
}

}  // namespace vx::cli
