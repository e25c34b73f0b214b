#include "cli/image_command.h"

#include "cli/progress_bar.h"
#include "image/udf_writer.h"

namespace vx::cli {

int RunImage(const std::string& source, const std::string& destination, const std::string& label,
             std::ostream& out) {
    DiscImageOptions options;
    options.source = source;
    options.destination = destination;
    options.label = label;
    DiscImageResult image;
    ProgressBar bar;
    const int result = WriteDiscImage(options, bar.Callback(), &image);
    bar.Callback().HideBar();
    if (result != resultSuccess)
        return result;
    out << "image: " << destination << "\n";
    out << "label: " << image.label << "\n";
    out << "size: " << image.bytes << " bytes\n";
    out << "fits:";
    for (const DiscCapacity& disc : kDiscCapacities)
        if (image.bytes <= disc.bytes)
            out << " " << disc.name;
    out << "\n";
    return resultSuccess;
}

}  // namespace vx::cli
