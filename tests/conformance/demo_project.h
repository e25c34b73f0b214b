#pragma once
// The demo project's folder, shared by the build tests: the source disc as disc/BDMV, the inputs
// the project names in inputs/, and the project document, which a test may change before it
// loads or writes it.

#include <string>
#include <vector>

#include "bdmv/json.h"
#include "foundation/file.h"
#include "project/project_file.h"
#include "support.h"

namespace vx::test {

struct ProjectFolder {
    TempDir dir;
    Json document;

    ProjectFolder() {
        MakeDemoProjectFolder(dir);
        document = Json::parse(ReadWholeFile(DemoProjectPath()));
    }
    std::string Source() const { return dir / "disc/BDMV"; }

    // Loads the document into project and validates it.
    bool Load(CVxObject& project) const {
        return LoadProjectJson(document, dir.Path(), project) && project.Validate();
    }
    // Writes the document as project.json in the folder; its path.
    std::string ProjectFile() const {
        const std::string path = dir / "project.json";
        const std::string text = document.dump();
        WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    }
};

}  // namespace vx::test
