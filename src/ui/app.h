#pragma once
// The application's state: its two settings and the current project (null until a source BDMV
// folder is opened). Settings live in QSettings under "Corvane"/"Vexilla".

#include <QColor>
#include <QString>
#include <cstdint>
#include <memory>

#include "project/project.h"

namespace vx::ui {

// "BG Color" is stored as 0x00BBGGRR: red in the low byte.
QColor ColorFromBgr(uint32_t bgr);
uint32_t BgrFromColor(const QColor& color);

class CVexillaApp {
public:
    static constexpr uint32_t kDefaultBackground = 0x808000;  // red 0, green 128, blue 128

    enum class OpenResult { opened, unchanged, failed, closed };

    CVexillaApp();
    ~CVexillaApp();
    CVexillaApp(const CVexillaApp&) = delete;
    CVexillaApp& operator=(const CVexillaApp&) = delete;

    // Reads "General"/"BG Color" and "SrcBdmv".
    void LoadSettings();
    // Writes "BG Color" always, "SrcBdmv" only while a source folder is open.
    void SaveSettings() const;

    uint32_t Background() const { return background_; }
    void SetBackground(uint32_t bgr) { background_ = bgr; }

    CVxObject* Project() const { return project_.get(); }
    // The BDMV folder of the current project, ending in '/', empty without one.
    const QString& SourcePath() const { return sourcePath_; }
    // "SrcBdmv" as read at start, replaced by every successful open.
    const QString& RememberedSourcePath() const { return rememberedSource_; }

    // Opens a source BDMV folder into a new project. The folder already open does nothing; on a
    // failure the current project stays (the core has shown why). An empty path closes the
    // current project.
    OpenResult OpenSource(const QString& path);

private:
    uint32_t background_ = kDefaultBackground;
    std::unique_ptr<CVxObject> project_;
    QString sourcePath_;
    QString rememberedSource_;
};

}  // namespace vx::ui
