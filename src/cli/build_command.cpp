/*
 * Loads a project file, prints its menus' import warnings, validates the project and builds it
 * into a BDMV folder, then writes an image of that folder when one is asked for. The project's
 * warnings are printed and cleared after validation and again after the build, so each one appears
 * once. When no destination is named, the disc goes into a "disc" folder inside a temporary work
 * folder beside the image, and the volume label defaults to the project's disc name. CFolderToMake
 * notes the destination's state before ResolveBuildDestination can create or copy into it, so
 * WriteImage later removes only what this run made.
 */
#include "cli/build_command.h"

#include <cstdio>
#include <iostream>

#include "cli/image_command.h"
#include "cli/progress_bar.h"
#include "cli/text_output.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "foundation/temp_folder.h"
#include "image/udf_writer.h"
#include "project/project.h"
#include "project/project_file.h"
#include "project/safe_files.h"

namespace vx::cli {

int RunBuild(const std::string& projectFile, const std::string& named, const IsoOptions& iso,
             std::ostream& out) {
    CVxObject project;
    // Clearing after printing keeps warnings from validation from being printed a second time
    // after the build.
    auto printWarnings = [&project] {
        for (const std::string& warning : project.Warnings)
            std::cerr << "warning: " << warning << '\n';
        project.Warnings.clear();
    };
    ProgressBar::CatchInterrupts();
    ProgressBar bar;
    project.OpenProgress = bar.Callback();  // a source disc image is unpacked first
    if (!LoadProjectFile(projectFile, project))
        return resultError;
    for (const CVxIgObject* menu : {project.TopMenu.get(), project.PopupMenu.get()})
        for (const std::string& warning : menu->ImportWarnings)
            std::cerr << "warning: " << menu->GetName() << ": " << warning << '\n';
    // Warnings from validation are printed even when validation fails, before the error return.
    const bool valid = project.Validate();
    printWarnings();
    if (!valid)
        return resultError;
    // An image without a named folder is built from a folder of its own beside the image.
    std::string dest = named;
    IsoOptions image = iso;
    // The temporary folder is only used when no destination is named; otherwise it stays unused.
    CTemporaryFolder work;
    if (dest.empty()) {
        if (!MakeFolderBesideImage(iso.image, work))
            return resultError;
        dest = work.Path() + "/disc";
        if (image.label.empty())
            image.label = project.DiscName();
    }
    // Constructed before ResolveBuildDestination, so it records whether dest was missing, empty or
    // already held something.
    const CFolderToMake made(dest);
    std::string bdmv;
    bool copy = false;
    if (!ResolveBuildDestination(dest, bdmv, copy))
        return resultError;
    if (copy)
        out << "Copying the source disc " << project.BdmvPath << " to " << bdmv << '\n';
    const bool built = project.Build(bdmv, bar.Callback());
    printWarnings();
    if (!built)
        return bar.Callback().Report({}) ? resultError : resultCancelled;
    out << "Built into " << bdmv << ":\n";
    DescribeBuild(project, out);
    // Without --iso the built folder is the result and nothing is removed.
    if (image.image.empty())
        return resultSuccess;
    return made.WriteImage(bdmv, image, out);
}

}  // namespace vx::cli
