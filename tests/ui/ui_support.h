#pragma once
// What the desktop application's tests share: a QApplication on the offscreen platform with
// settings in a private folder, and dialogs that answer from a script.

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs.h"

class QVariant;

namespace vx::ui {
class CPreviewWnd;
class CPropertiesWnd;
}  // namespace vx::ui

namespace vx::test {

// Removes every setting of the application (each test starts from the defaults).
void ClearSettings();

// Sets a value in the property grid as its delegate does: a combo box's index, or a text.
void EditProperty(ui::CPropertiesWnd& grid, const QString& property, const QVariant& value);

// Plays the preview on in steps of a 25th of a second of the disc's time (not of the clock's)
// until done() holds, for at most `seconds` of the disc's time; true when it got there.
bool PlayUntil(ui::CPreviewWnd& window, const std::function<bool()>& done, int seconds = 60);

// The next of a dialog's scripted answers, taken from the queue; none (a cancel) when the
// queue is empty.
template <class T>
std::optional<T> NextAnswer(std::deque<std::optional<T>>& answers) {
    if (answers.empty())
        return std::nullopt;
    std::optional<T> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

class FakeDialogs : public ui::CDialogs {
public:
    std::deque<std::optional<QString>> Folders;  // answers of PickBdmvFolder, in order
    std::vector<QString> FolderStarts;           // the folder each picker preselected
    std::deque<QStringList> Files;
    std::deque<std::optional<QColor>> Colors;
    std::vector<QString> Messages;
    std::vector<Icon> Icons;  // of each message

    std::optional<QString> PickBdmvFolder(QWidget*, const QString& start) override;
    QStringList OpenFiles(QWidget*, const QString& filters) override;
    void Message(QWidget*, const QString& text, Icon icon) override {
        Messages.push_back(text);
        Icons.push_back(icon);
    }
    std::optional<QColor> PickColor(QWidget*, const QColor&) override;
    std::vector<QString> Filters;

    std::deque<std::optional<QString>> BuildFolders;  // answers of PickBuildFolder
    std::vector<QString> BuildStarts;
    std::deque<std::optional<QString>> ProjectFiles;  // answers of both project file pickers
    std::vector<QString> ProjectStarts;
    std::deque<Answer> Answers;  // answers of AskSaveChanges (cancel when none is left)
    std::vector<QString> Asked;  // the project each question named

    std::optional<QString> PickBuildFolder(QWidget*, const QString& start) override;
    std::optional<QString> OpenProjectFile(QWidget*, const QString& start) override;
    std::optional<QString> SaveProjectFileAs(QWidget*, const QString& start) override;
    std::deque<std::optional<QString>> ImageFiles;  // answers of both image file pickers
    std::vector<QString> ImageStarts;               // what the save picker proposed
    std::optional<QString> OpenImageFile(QWidget*) override;
    std::optional<QString> SaveImageFileAs(QWidget*, const QString& start) override;
    Answer AskSaveChanges(QWidget*, const QString& name) override;
    std::deque<std::optional<SNewDisc>> NewDiscs;  // answers of AskNewDisc (cancel when none)
    std::vector<SNewDisc> NewDiscStarts;           // what each dialog started with
    std::optional<SNewDisc> AskNewDisc(QWidget*, const SNewDisc& start) override {
        NewDiscStarts.push_back(start);
        return NextAnswer(NewDiscs);
    }
    std::deque<std::optional<SMenuFromTemplate>> MenuTemplates;  // answers of AskMenuTemplate
    std::vector<QString> MenuFolders;                            // the folders proposed
    std::optional<SMenuFromTemplate> AskMenuTemplate(QWidget*, const QStringList&,
                                                     const QString& folder) override {
        MenuFolders.push_back(folder);
        return NextAnswer(MenuTemplates);
    }
    std::deque<std::optional<QString>> MovedFiles;  // answers of FindMovedFile (none: not found)
    std::vector<QString> Missing;                   // the files it asked for
    std::optional<QString> FindMovedFile(QWidget*, const QString& missing) override {
        Missing.push_back(missing);
        return NextAnswer(MovedFiles);
    }
    std::vector<QString> Questions;  // asked through Confirm
    std::deque<bool> Confirmations;  // its answers, in order (yes when none is left)
    bool Confirm(QWidget*, const QString& question) override {
        Questions.push_back(question);
        if (Confirmations.empty())
            return true;
        const bool answer = Confirmations.front();
        Confirmations.pop_front();
        return answer;
    }
};

}  // namespace vx::test
