/*
 * Prepares Qt once for the whole UI test program and supplies the helpers and scripted dialogs the
 * tests share. A global test environment, registered during static initialisation, makes a private
 * temporary folder, points XDG_CONFIG_HOME at it and selects the offscreen platform before it
 * creates the QApplication. TearDown deletes the application and then removes that folder.
 * PlayUntil advances the preview in fixed steps, ClearSettings empties the stored settings, and
 * EditProperty writes through the grid's model. Most FakeDialogs methods record what they were
 * given and then take the next scripted answer from a queue; an empty queue means cancel.
 */
#include "ui/ui_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardItemModel>
#include <cstdlib>
#include <filesystem>

#include "ui/preview_wnd.h"
#include "ui/properties_wnd.h"
#include "ui/settings.h"

namespace vx::test {

namespace {

// The offscreen platform and a private settings folder are chosen before anything of Qt runs;
// the application object lives for the whole test program.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable; if it
        // fails, XDG_CONFIG_HOME is left as it was and TearDown removes nothing.
        char pattern[] = "/tmp/vx-ui-config-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            configHome_ = pattern;
            setenv("XDG_CONFIG_HOME", pattern, 1);
        }
        // Must be set before the QApplication below is constructed, because Qt picks its platform
        // plugin then.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete application_;
        application_ = nullptr;
        if (!configHome_.empty())
            std::filesystem::remove_all(configHome_);
    }

private:
    // Kept as members because QApplication requires argc and argv to stay valid for its whole
    // lifetime.
    int argc_ = 1;
    char name_[16] = "vx_ui_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* application_ = nullptr;
    std::string configHome_;
};

[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool PlayUntil(ui::CPreviewWnd& window, const std::function<bool()>& done, int seconds) {
    // With the default of 60 seconds this makes 1500 steps of 90000/25 = 3600 ticks each, one 25th
    // of a second of the disc's clock per step.
    for (int step = 0; step < seconds * 25; ++step) {
        if (done())
            return true;
        // Once playback has stopped and done() still fails, more steps cannot help, so it gives up
        // early.
        if (!window.Playing())
            return false;
        window.PlayOn(90000 / 25);
    }
    return done();
}

void ClearSettings() {
    QSettings settings(ui::kSettingsOrganization, ui::kSettingsApplication);
    settings.clear();
    settings.sync();
}

void EditProperty(ui::CPropertiesWnd& grid, const QString& property, const QVariant& value) {
    QStandardItem* item = grid.Value(property);
    ASSERT_NE(item, nullptr) << property.toStdString();
    // A property that has choices is edited by its index under kIndexRole, any other through
    // EditRole; ASSERT_NE returns from this function when the property is missing.
    if (item->data(ui::CPropertiesWnd::kChoicesRole).isValid())
        grid.Model()->setData(item->index(), value, ui::CPropertiesWnd::kIndexRole);
    else
        grid.Model()->setData(item->index(), value, Qt::EditRole);
}

std::optional<QString> FakeDialogs::PickBdmvFolder(QWidget*, const QString& start) {
    FolderStarts.push_back(start);
    return NextAnswer(Folders);
}

QStringList FakeDialogs::OpenFiles(QWidget*, const QString& filters) {
    Filters.push_back(filters);
    if (Files.empty())
        return {};
    QStringList answer = Files.front();
    Files.pop_front();
    return answer;
}

std::optional<QColor> FakeDialogs::PickColor(QWidget*, const QColor&) {
    return NextAnswer(Colors);
}

namespace {

std::optional<QString> Next(std::deque<std::optional<QString>>& answers) {
    return NextAnswer(answers);
}

}  // namespace

std::optional<QString> FakeDialogs::PickBuildFolder(QWidget*, const QString& start) {
    BuildStarts.push_back(start);
    return Next(BuildFolders);
}

std::optional<QString> FakeDialogs::OpenProjectFile(QWidget*, const QString& start) {
    ProjectStarts.push_back(start);
    return Next(ProjectFiles);
}

std::optional<QString> FakeDialogs::SaveProjectFileAs(QWidget*, const QString& start) {
    ProjectStarts.push_back(start);
    return Next(ProjectFiles);
}

std::optional<QString> FakeDialogs::OpenImageFile(QWidget*) {
    return Next(ImageFiles);
}

std::optional<QString> FakeDialogs::SaveImageFileAs(QWidget*, const QString& start) {
    ImageStarts.push_back(start);
    return Next(ImageFiles);
}

FakeDialogs::Answer FakeDialogs::AskSaveChanges(QWidget*, const QString& name) {
    Asked.push_back(name);
    if (Answers.empty())
        return Answer::cancel;
    const Answer answer = Answers.front();
    Answers.pop_front();
    return answer;
}

}  // namespace vx::test
