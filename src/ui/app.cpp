#include "ui/app.h"

#include <QSettings>

#include "project/bd_disc.h"

namespace vx::ui {

QColor ColorFromBgr(uint32_t bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

uint32_t BgrFromColor(const QColor& color) {
    return uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
}

CVexillaApp::CVexillaApp() = default;
CVexillaApp::~CVexillaApp() = default;

void CVexillaApp::LoadSettings() {
    QSettings settings("Corvane", "Vexilla");
    settings.beginGroup("General");
    bool ok = false;
    const uint32_t value = settings.value("BG Color", kDefaultBackground).toUInt(&ok);
    background_ = ok ? value & 0xFFFFFF : kDefaultBackground;
    rememberedSource_ = settings.value("SrcBdmv", QString()).toString();
}

void CVexillaApp::SaveSettings() const {
    QSettings settings("Corvane", "Vexilla");
    settings.beginGroup("General");
    settings.setValue("BG Color", background_);
    if (project_ != nullptr && !sourcePath_.isEmpty())
        settings.setValue("SrcBdmv", sourcePath_);
}

CVexillaApp::OpenResult CVexillaApp::OpenSource(const QString& path) {
    if (path.isEmpty()) {
        project_.reset();
        sourcePath_.clear();
        return OpenResult::closed;
    }
    QString folder = path;
    if (!folder.endsWith('/'))
        folder += '/';
    if (project_ != nullptr && folder.compare(sourcePath_, Qt::CaseInsensitive) == 0)
        return OpenResult::unchanged;

    auto project = std::make_unique<CVxObject>();
    if (!project->Open(folder.toStdString()))
        return OpenResult::failed;
    project->SetName(DiscFolderName(folder.toStdString()));
    project_ = std::move(project);
    sourcePath_ = folder;
    rememberedSource_ = folder;
    return OpenResult::opened;
}

}  // namespace vx::ui
