#include "cli/menu_commands.h"

#include <iostream>

#include "cli/build_command.h"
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

int MakeMenusForNewDisc(const std::string& bdmv, const std::vector<std::string>& inputs,
                        const std::string& templateName, std::ostream& out) {
    const SMenuMakeOptions options = MenusForNewDisc(bdmv, inputs, templateName);
    const int made = RunMenuMake(options, out);
    if (made != resultSuccess)
        return made;
    return RunBuild(WithTrailingSeparator(options.output) + "project.json", bdmv, IsoOptions{},
                    out);
}

}  // namespace vx::cli
