// The BDMV folder picker.

#include <gtest/gtest.h>

#include <QDir>

#include "support.h"
#include "ui/dialogs.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

TEST(BdmvFolder, NameComparedWithoutLetterCase) {
    struct Case {
        const char* path;
        bool bdmv;
    };
    for (const Case& c :
         {Case{"/discs/Movie/BDMV", true}, Case{"/discs/Movie/bdmv/", true},
          Case{"/discs/Movie/BdMv", true}, Case{"/discs/Movie", false},
          Case{"/discs/BDMV/STREAM", false}, Case{"/discs/XBDMV", false}, Case{"", false}}) {
        EXPECT_EQ(IsBdmvFolder(c.path), c.bdmv) << c.path;
    }
}

TEST(BdmvFolder, PickerEnablesOkOnlyOnABdmvFolder) {
    test::TempDir dir;
    const QString root = QString::fromStdString(dir.Path());
    QDir().mkpath(root + "/Movie/bdmv");
    QDir().mkpath(root + "/Movie/Other");
    CBdmvFolderDialog dialog(nullptr, root + "/Movie/bdmv");
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(dialog.AcceptEnabled());
    dialog.selectFile(root + "/Movie/Other");
    emit dialog.currentChanged(root + "/Movie/Other");
    EXPECT_FALSE(dialog.AcceptEnabled());
    dialog.accept();  // refused: the dialog stays open
    EXPECT_EQ(dialog.result(), 0);
    emit dialog.currentChanged(root + "/Movie/bdmv");
    EXPECT_TRUE(dialog.AcceptEnabled());
}

TEST(BdmvFolder, BuildPickerTakesANewBdmvFolderInAFolderThatExists) {
    test::TempDir dir;
    const QString root = QString::fromStdString(dir.Path());
    QDir().mkpath(root + "/Movie/BDMV");
    QDir().mkpath(root + "/Out");
    struct Case {
        const char* folder;
        bool accepted;
    };
    for (const Case& c : {Case{"/Movie/BDMV", true}, Case{"/Out/BDMV", true},
                          Case{"/Out/Other", false}, Case{"/Missing/BDMV", false}}) {
        const QString folder = root + c.folder;
        CBdmvFolderDialog dialog(nullptr, {}, true);
        dialog.setDirectory(root);
        dialog.selectFile(folder);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.folder;
        if (c.accepted) {
            ASSERT_FALSE(dialog.selectedFiles().isEmpty());
            EXPECT_EQ(QDir::cleanPath(dialog.selectedFiles().first()), folder);
        }
    }
}

}  // namespace
}  // namespace vx::ui
