#pragma once
// The application's state: its settings, the current project (null until a source BDMV folder
// or a project file is opened) with the file it was opened from or saved to, and whether it
// changed since. Settings live in QSettings under "Corvane"/"Vexilla" (ui/settings.h).

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "project/project.h"
#include "project/project_file.h"

namespace vx::ui {

// "BG Color" is stored as 0x00BBGGRR: red in the low byte.
QColor ColorFromBgr(uint32_t bgr);
uint32_t BgrFromColor(const QColor& color);

class CVexillaApp {
public:
    static constexpr uint32_t kDefaultBackground = 0x808000;  // red 0, green 128, blue 128
    static constexpr int kMaxRecentProjects = 8;

    enum class OpenResult { opened, unchanged, failed, closed };

    CVexillaApp();
    ~CVexillaApp();
    CVexillaApp(const CVexillaApp&) = delete;
    CVexillaApp& operator=(const CVexillaApp&) = delete;

    // Reads "General"/"BG Color", "SrcBdmv" and "Recent Projects".
    void LoadSettings();
    // Writes "BG Color" always, "SrcBdmv" only while a source folder is open.
    void SaveSettings() const;

    uint32_t Background() const { return background_; }
    void SetBackground(uint32_t bgr) { background_ = bgr; }

    CVxObject* Project() const { return project_.get(); }
    // The BDMV folder of the current project, ending in '/', or the disc image it was opened
    // from; empty without one.
    const QString& SourcePath() const { return sourcePath_; }
    // "SrcBdmv" as read at start, replaced by every successful open.
    const QString& RememberedSourcePath() const { return rememberedSource_; }

    // Opens a source BDMV folder, or a disc image (told how its unpacking goes), into a new
    // project. The disc already open does nothing; on a failure the current project stays (the
    // core has shown why). An empty path closes the current project.
    OpenResult OpenSource(const QString& path, const ProgressCallback& progress = {});

    // Opens a project file (its source disc with everything set on it) in place of the current
    // project; on a failure the current project stays (the core has shown why).
    // A file it names that is not where it says is looked for through find (a dialog): the
    // project then differs from its file until saved.
    bool OpenProject(const QString& path, const FindMovedFile& find = {});
    // Saves the project to a file that becomes the project's; false with the failure shown.
    bool SaveProject(const QString& path);
    // The file the project was opened from or last saved to; empty when it has none.
    const QString& ProjectPath() const { return projectPath_; }
    // Whether the project differs from what was opened or last saved.
    bool IsModified() const;
    // What the project holds now, in the project file's form (empty without a project), and
    // the project made anew from such a state of the same source disc: what undo and redo
    // step through. The project's file stays; false, the project as it was, when the state
    // cannot be applied (the core has shown why).
    std::string State() const;
    bool RestoreState(const std::string& state);
    // The project file's name, "Untitled" without one; empty without a project.
    QString ProjectTitle() const;

    // Project files opened or saved, the latest first; the settings keep them at once.
    const QStringList& RecentProjects() const { return recent_; }
    void AddRecentProject(const QString& path);
    void RemoveRecentProject(const QString& path);

private:
    void MarkSaved() { savedState_ = State(); }
    void SaveRecent() const;

    uint32_t background_ = kDefaultBackground;
    std::unique_ptr<CVxObject> project_;
    QString sourcePath_;
    QString rememberedSource_;
    QString projectPath_;
    std::string savedState_;
    QStringList recent_;
};

}  // namespace vx::ui
