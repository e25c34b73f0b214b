#include "cli/menu_commands.h"

#include "foundation/file.h"
#include "foundation/messages.h"
#include "player/video_frame.h"
#include "templates/thumbnail.h"

namespace vx::cli {

int RunMenuMake(const SMenuMakeOptions& options, std::ostream& out) {
    return MakeMenus(
        options, [] { return NewKeyPictureReader(kThumbnailSourceWidth, kThumbnailSourceHeight); },
        out);
}

}  // namespace vx::cli
