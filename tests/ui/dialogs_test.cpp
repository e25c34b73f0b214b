// The BDMV folder picker.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "support.h"
#include "ui/dialogs.h"
#include "ui/menu_template_dialog.h"
#include "ui/new_disc_dialog.h"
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

// A destination is picked in the view or typed in the name box, absolute or relative to the
// folder shown; a new BDMV folder is made by the build, with the folders above it.
TEST(BdmvFolder, BuildPickerTakesTypedAndNewBdmvFolders) {
    test::TempDir dir;
    const QString root = QString::fromStdString(dir.Path());
    QDir().mkpath(root + "/Movie/BDMV");
    QDir().mkpath(root + "/Out");
    test::WriteFile(dir / "notes.txt", {'x'});
    struct Case {
        const char* typed;
        bool absolute;
        const char* folder;  // what the picker gives, relative to root; null: refused
    };
    for (const Case& c :
         {Case{"/Movie/BDMV", true, "/Movie/BDMV"}, Case{"/Out/BDMV", true, "/Out/BDMV"},
          Case{"Out/BDMV", false, "/Out/BDMV"}, Case{"/New/Disc/BDMV/", true, "/New/Disc/BDMV"},
          Case{"/Out/Other", true, nullptr}, Case{"/notes.txt/BDMV", true, nullptr}}) {
        CBdmvFolderDialog dialog(nullptr, {}, true);
        dialog.setDirectory(root);
        auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(c.absolute ? root + c.typed : QString(c.typed));
        EXPECT_EQ(dialog.AcceptEnabled(), IsBdmvFolder(edit->text())) << c.typed;
        auto* box = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QPushButton* choose = box->button(QDialogButtonBox::Open);
        ASSERT_NE(choose, nullptr);
        choose->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.folder != nullptr) << c.typed;
        if (c.folder != nullptr) {
            EXPECT_EQ(dialog.Chosen(), root + c.folder) << c.typed;
        }
    }
    // A source must exist.
    CBdmvFolderDialog open(nullptr, {}, false);
    open.setDirectory(root);
    open.findChild<QLineEdit*>("fileNameEdit")->setText(root + "/Out/BDMV");
    open.accept();
    EXPECT_EQ(open.result(), 0);
}

// Each kind of dialog starts in the folder it last went to; a folder that has gone since is
// not offered.
TEST(LastFolders, EachKindOfDialogKeepsItsOwn) {
    test::ClearSettings();
    test::TempDir dir;
    const QString root = QString::fromStdString(dir.Path());
    QDir().mkpath(root + "/psd");
    QDir().mkpath(root + "/streams/more");
    test::WriteFile(dir / "psd/menu.psd", {'8'});
    EXPECT_EQ(FilterKind("Psd file (*.psd);;All files (*)"), "Psd file");
    EXPECT_EQ(FilterKind("Stream file(*.m2ts *.ac3);;All files(*.*)"), "Stream file");
    EXPECT_EQ(LastFolder("Psd file"), "");
    RememberFolder("Psd file", root + "/psd/menu.psd");     // a file: its folder
    RememberFolder("Stream file", root + "/streams/more");  // a folder: itself
    EXPECT_EQ(LastFolder("Psd file"), root + "/psd");
    EXPECT_EQ(LastFolder("Stream file"), root + "/streams/more");
    EXPECT_EQ(StartFolder("Psd file", {}), root + "/psd");
    EXPECT_EQ(StartFolder("Psd file", "/given"), "/given");
    QDir(root + "/streams/more").removeRecursively();
    EXPECT_EQ(LastFolder("Stream file"), "");
}

// The new disc's dialog: files from Add... in the order of the titles, Up and Down to reorder,
// OK once there is a file and a destination.
TEST(NewDiscDialog, ListsOrdersAndAcceptsOnlyWhatMakesADisc) {
    test::FakeDialogs dialogs;
    CNewDiscDialog dialog(nullptr, dialogs);
    EXPECT_FALSE(dialog.AcceptEnabled());
    dialogs.Files.push_back({"/videos/b.mkv", "/videos/a.mp4"});
    dialog.findChild<QPushButton*>("add")->click();
    EXPECT_EQ(dialogs.Filters.back(), CNewDiscDialog::VideoFilter());
    for (const char* video : {"(*.m2ts ", " *.mkv ", " *.mp4 ", " *.ts "})
        EXPECT_TRUE(dialogs.Filters.back().section(";;", 0, 0).contains(video)) << video;
    EXPECT_EQ(dialog.Videos(), QStringList({"/videos/b.mkv", "/videos/a.mp4"}));
    EXPECT_FALSE(dialog.AcceptEnabled());  // no destination yet
    dialog.DestinationEdit()->setText("/discs/Holiday");
    EXPECT_TRUE(dialog.AcceptEnabled());
    dialog.List()->setCurrentRow(1);
    dialog.findChild<QPushButton*>("up")->click();
    EXPECT_EQ(dialog.Videos(), QStringList({"/videos/a.mp4", "/videos/b.mkv"}));
    dialog.findChild<QPushButton*>("up")->click();  // the first stays first
    EXPECT_EQ(dialog.Videos(), QStringList({"/videos/a.mp4", "/videos/b.mkv"}));
    dialog.List()->selectAll();
    dialog.findChild<QPushButton*>("remove")->click();
    EXPECT_TRUE(dialog.Videos().isEmpty());
    EXPECT_FALSE(dialog.AcceptEnabled());
    dialogs.BuildFolders.push_back(QString("/discs/Other/BDMV"));
    dialog.findChild<QPushButton*>("browse")->click();
    EXPECT_EQ(dialog.Destination(), "/discs/Other/BDMV");
}

// Under the list, what becomes of each track of the video selected, as disc new lists it:
// H.264 kept, AAC converted, SubRip drawn; HEVC converted with the reason; a file that cannot
// go on a disc says why.
TEST(NewDiscDialog, ShowsWhatBecomesOfEachTrackOfTheVideoSelected) {
    test::FakeDialogs dialogs;
    CNewDiscDialog dialog(nullptr, dialogs);
    const QString inputs = QString::fromStdString(test::VideoInputs());
    dialog.AddVideos({inputs + "/movie.mkv", inputs + "/hevc.mkv", inputs + "/missing.mkv"});
    auto shown = [&] {
        QStringList lines;
        for (int row = 0; row < dialog.Tracks()->topLevelItemCount(); ++row)
            lines << dialog.Tracks()->topLevelItem(row)->text(0);
        return lines.join('\n');
    };
    struct Case {
        int row;
        std::vector<const char*> wanted;
    };
    const Case cases[] = {
        {0,
         {"video: H.264 ", ": kept", "audio: aac (fre): converted to AC-3",
          "subtitles: subrip (eng): drawn as presentation graphics"}},
        {1, {"video: HEVC ", "-> H.264"}},
        {2, {"cannot go on a disc: "}},
    };
    for (const Case& c : cases) {
        dialog.List()->setCurrentRow(c.row);
        const QString lines = shown();
        for (const char* wanted : c.wanted)
            EXPECT_TRUE(lines.contains(wanted)) << c.row << ": " << wanted << " in\n"
                                                << lines.toStdString();
    }

    // The size against the discs: none while a file cannot go on a disc; with HEVC converted,
    // the rate at which it fits (as --fit chooses it: the highest, 35 Mbit/s, for seconds of
    // video); with the video kept, the size.
    EXPECT_TRUE(dialog.Estimate()->text().isEmpty()) << dialog.Estimate()->text().toStdString();
    dialog.List()->setCurrentRow(2);
    dialog.findChild<QPushButton*>("remove")->click();
    EXPECT_EQ(dialog.Estimate()->text(),
              "Its converted video fits a BD-25 at up to 35.0 Mbit/s on average (disc new --fit "
              "bd25)");
    dialog.List()->setCurrentRow(1);
    dialog.findChild<QPushButton*>("remove")->click();
    EXPECT_TRUE(dialog.Estimate()->text().startsWith("About 0.0"));
    EXPECT_TRUE(dialog.Estimate()->text().endsWith("GB on the disc: fits a BD-25"));
}

// "Make menus": off at first (no template, no preview, the list of templates disabled); on,
// the installed templates to choose from and a preview of the top menu's first page, drawn anew
// when the template or the videos change.
TEST(NewDiscDialog, MakeMenusOffersTheTemplatesWithAPreview) {
    test::FakeDialogs dialogs;
    CNewDiscDialog dialog(nullptr, dialogs);
    const QString inputs = QString::fromStdString(test::VideoInputs());
    dialog.AddVideos({inputs + "/movie.mkv"});
    EXPECT_EQ(dialog.MenuTemplate(), "");
    EXPECT_TRUE(dialog.MenuPreview().isNull());
    EXPECT_FALSE(dialog.Templates()->isEnabled());
    QStringList names;
    for (int i = 0; i < dialog.Templates()->count(); ++i) names << dialog.Templates()->itemText(i);
    EXPECT_TRUE(names.contains("grid") && names.contains("wide")) << names.join(' ').toStdString();

    dialog.MakeMenus()->setChecked(true);
    EXPECT_EQ(dialog.MenuTemplate(), "grid");
    EXPECT_TRUE(dialog.Templates()->isEnabled());
    const QImage grid = dialog.MenuPreview();
    ASSERT_EQ(grid.size(), QSize(1920, 1080));
    dialog.SetMenuTemplate("wide");
    EXPECT_EQ(dialog.MenuTemplate(), "wide");
    EXPECT_NE(dialog.MenuPreview(), grid);
    const QImage oneVideo = dialog.MenuPreview();
    dialog.AddVideos({inputs + "/surround.mp4"});
    EXPECT_NE(dialog.MenuPreview(), oneVideo);
    dialog.MakeMenus()->setChecked(false);
    EXPECT_EQ(dialog.MenuTemplate(), "");
    EXPECT_TRUE(dialog.MenuPreview().isNull());
}

// New Menu from Template's dialog: the folder proposed, the templates with the grid first
// chosen, a preview that follows the template; OK only with a folder.
TEST(MenuTemplateDialog, ChoosesATemplateAndAFolder) {
    CMenuTemplateDialog dialog(nullptr, {"Title 1", "Title 2"}, "/discs/Holiday-menus");
    EXPECT_EQ(dialog.Folder(), "/discs/Holiday-menus");
    EXPECT_EQ(dialog.Template(), "grid");
    const QImage grid = dialog.Preview();
    ASSERT_EQ(grid.size(), QSize(1920, 1080));
    dialog.Templates()->setCurrentText("wide");
    EXPECT_EQ(dialog.Template(), "wide");
    EXPECT_NE(dialog.Preview(), grid);
    EXPECT_EQ(DrawMenuPreview("nosuch", {"Title 1"}), QImage());
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    dialog.FolderEdit()->setText(" ");
    EXPECT_FALSE(ok->isEnabled());
    dialog.FolderEdit()->setText("/discs/menus");
    EXPECT_TRUE(ok->isEnabled());
}

}  // namespace
}  // namespace vx::ui
