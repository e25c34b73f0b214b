/*
 * Holds the application's state between the window and the project core: colour, last source and
 * recent projects read from and written to QSettings, the open project owned through a unique_ptr,
 * and the paths it came from. OpenSource and OpenProject build a new CVxObject and replace the
 * current one only once loading succeeds, so a failure leaves the old project in place. MarkSaved
 * snapshots State() after each open, close or save, and IsModified compares the live JSON with
 * that snapshot. RestoreState rebuilds the project from such a snapshot for undo and redo, keeping
 * the project file and the saved snapshot.
 */
#include "ui/app.h"

#include <QFileInfo>
#include <QSettings>

#include "foundation/file.h"
#include "image/udf_reader.h"
#include "project/bd_disc.h"
#include "project/project_file.h"
#include "ui/settings.h"

namespace vx::ui {

// Example: kDefaultBackground 0x808000 gives red 0x00, green 0x80 (128) and blue 0x80 (128); bits
// above the third byte are ignored.
QColor ColorFromBgr(uint32_t bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

uint32_t BgrFromColor(const QColor& color) {
    // Inverse of ColorFromBgr; alpha is dropped, so only the three channels survive a round trip.
    return uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
}

CVexillaApp::CVexillaApp() = default;
CVexillaApp::~CVexillaApp() = default;

void CVexillaApp::LoadSettings() {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.beginGroup("General");
    bool ok = false;
    // ok is false when the stored value is not a number, and then the default is used.
    const uint32_t value = settings.value("BG Color", kDefaultBackground).toUInt(&ok);
    // Masking keeps 24 bits, so 0xFF808000 is read as 0x808000.
    background_ = ok ? value & 0xFFFFFF : kDefaultBackground;
    rememberedSource_ = settings.value("SrcBdmv", QString()).toString();
    // A stored list longer than the cap keeps only its first kMaxRecentProjects entries, the
    // latest ones.
    recent_ = settings.value("Recent Projects", QStringList()).toStringList();
    while (recent_.size() > kMaxRecentProjects) recent_.removeLast();
}

void CVexillaApp::SaveSettings() const {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.beginGroup("General");
    settings.setValue("BG Color", background_);
    // Without an open source the stored "SrcBdmv" is left untouched, so the last source read at
    // start survives a session that closed it.
    if (project_ != nullptr && !sourcePath_.isEmpty())
        settings.setValue("SrcBdmv", sourcePath_);
}

CVexillaApp::OpenResult CVexillaApp::OpenSource(const QString& path,
                                                const ProgressCallback& progress) {
    if (path.isEmpty()) {
        // Closing: State() is empty without a project, so MarkSaved stores "" and IsModified stays
        // false.
        project_.reset();
        sourcePath_.clear();
        projectPath_.clear();
        MarkSaved();
        return OpenResult::closed;
    }
    // A folder is named with its trailing '/', an image as it is.
    QString folder = path;
    // Folders are normalised to end in '/', so "/discs/Movie/BDMV" and "/discs/Movie/BDMV/" both
    // match sourcePath_, which always holds the normalised form.
    if (!IsDiscImageFile(path.toStdString()) && !folder.endsWith('/'))
        folder += '/';
    if (project_ != nullptr && folder.compare(sourcePath_, Qt::CaseInsensitive) == 0)
        return OpenResult::unchanged;

    auto project = std::make_unique<CVxObject>();
    // The callback is attached only while Open runs and cleared after success, so the kept project
    // holds no copy of the caller's callback.
    project->OpenProgress = progress;
    // On failure the new object is destroyed here and project_, the paths and the saved snapshot
    // stay as they were.
    if (!project->Open(folder.toStdString()))
        return OpenResult::failed;
    project->OpenProgress = {};
    project->SetName(project->DiscName());
    project_ = std::move(project);
    sourcePath_ = folder;
    rememberedSource_ = folder;
    // A freshly opened source has no project file, so ProjectTitle gives "Untitled".
    projectPath_.clear();
    MarkSaved();
    return OpenResult::opened;
}

bool CVexillaApp::OpenProject(const QString& path, const FindMovedFile& find) {
    auto project = std::make_unique<CVxObject>();
    int moved = 0;
    // moved counts the files relocated through find.
    if (!LoadProjectFile(path.toStdString(), *project, find, &moved))
        return false;
    project->SetName(project->DiscName());
    project_ = std::move(project);
    // A disc image path wins over the BDMV folder when the project names one.
    sourcePath_ = QString::fromStdString(project_->ImagePath.empty() ? project_->BdmvPath
                                                                     : project_->ImagePath);
    rememberedSource_ = sourcePath_;
    projectPath_ = QFileInfo(path).absoluteFilePath();
    MarkSaved();
    // Files found in new places: the file on disk still names the old ones.
    if (moved > 0)
        savedState_.clear();
    // Recorded only after a successful load.
    AddRecentProject(projectPath_);
    return true;
}

bool CVexillaApp::SaveProject(const QString& path) {
    // Without a project nothing is written and false is returned.
    if (project_ == nullptr || !SaveProjectFile(path.toStdString(), *project_))
        return false;
    // Stored absolute, so the recent list never holds two spellings of one file.
    projectPath_ = QFileInfo(path).absoluteFilePath();
    MarkSaved();
    AddRecentProject(projectPath_);
    return true;
}

std::string CVexillaApp::State() const {
    // Paths relative to the root: the state does not depend on where the file lies.
    return project_ ? ProjectToJson(*project_, "/").dump() : std::string();
}

bool CVexillaApp::RestoreState(const std::string& state) {
    if (project_ == nullptr)
        return false;
    const Json document = Json::parse(state, nullptr, false);
    auto project = std::make_unique<CVxObject>();
    // Taken before loading so LoadProjectJson can reuse the unpacked image, and handed back to the
    // current project if loading fails.
    project->TakeUnpackedImage(*project_);  // a disc image is not unpacked again
    if (document.is_discarded() || !LoadProjectJson(document, "/", *project)) {
        project_->TakeUnpackedImage(*project);
        return false;
    }
    // The name is kept from the current project, not taken from the state.
    project->SetName(project_->GetName());
    // projectPath_ and savedState_ are left alone, so undoing back to the saved state makes
    // IsModified false again.
    project_ = std::move(project);
    return true;
}

bool CVexillaApp::IsModified() const {
    // Serialises the whole project on every call.
    return project_ != nullptr && State() != savedState_;
}

QString CVexillaApp::ProjectTitle() const {
    if (project_ == nullptr)
        return {};
    return projectPath_.isEmpty() ? QString("Untitled") : QFileInfo(projectPath_).fileName();
}

void CVexillaApp::AddRecentProject(const QString& path) {
    // removeAll then prepend moves a duplicate to the front: [a, b, c] with b added gives [b, a,
    // c].
    recent_.removeAll(path);
    recent_.prepend(path);
    while (recent_.size() > kMaxRecentProjects) recent_.removeLast();
    SaveRecent();
}

void CVexillaApp::RemoveRecentProject(const QString& path) {
    recent_.removeAll(path);
    SaveRecent();
}

// Writes only the recent list, right after each change.
void CVexillaApp::SaveRecent() const {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.beginGroup("General");
    settings.setValue("Recent Projects", recent_);
}

}  // namespace vx::ui
