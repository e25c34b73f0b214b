/*
 * Runs the "New Disc from Videos" dialog: a list of video files, one title each in list order,
 * plus a destination folder and an optional menu template. Changing the list calls UpdateButtons,
 * which also refreshes the size estimate, and UpdatePreview, which redraws the menu preview from
 * cached titles. Changing the selected row calls ShowTracks. Each file is looked into once by
 * TrackPlan: its text lines are cached in plans_ and, when the file can go on a disc, its probe is
 * cached in probes_. UpdateEstimate calls TrackPlan first and only then reads probes_.
 */
#include "ui/new_disc_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "foundation/messages.h"
#include "media/container.h"
#include "media/disc_fit.h"
#include "project/menu_make.h"
#include "project/new_disc.h"
#include "ui/dialogs.h"
#include "ui/menu_template_dialog.h"
#include "ui/wait_cursor.h"

namespace vx::ui {

CNewDiscDialog::CNewDiscDialog(QWidget* parent, CDialogs& dialogs)
    : QDialog(parent), dialogs_(dialogs) {
    setWindowTitle("New Disc from Videos");
    setAcceptDrops(true);
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tracks_ = new QTreeWidget(this);
    tracks_->setObjectName("tracks");
    tracks_->setHeaderLabel("What becomes of the tracks of the video selected");
    tracks_->setRootIsDecorated(false);
    tracks_->setWordWrap(true);
    // The track pane follows the selected row, so selecting a row is what probes a file for
    // display.
    connect(list_, &QListWidget::currentRowChanged, this, [this] { ShowTracks(); });
    estimate_ = new QLabel(this);
    estimate_->setObjectName("estimate");
    estimate_->setWordWrap(true);
    auto* add = new QPushButton("&Add...", this);
    auto* remove = new QPushButton("&Remove", this);
    auto* up = new QPushButton("&Up", this);
    auto* down = new QPushButton("&Down", this);
    add->setObjectName("add");
    remove->setObjectName("remove");
    up->setObjectName("up");
    down->setObjectName("down");
    connect(add, &QPushButton::clicked, this,
            [this] { AddVideos(dialogs_.OpenFiles(this, VideoFilter())); });
    // Deleting a QListWidgetItem takes it out of the list. The OK state, the estimate and the
    // preview then have to be recomputed from the rows that remain.
    connect(remove, &QPushButton::clicked, this, [this] {
        for (QListWidgetItem* item : list_->selectedItems()) delete item;
        UpdateButtons();
        UpdatePreview();
    });
    connect(up, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(down, &QPushButton::clicked, this, [this] { Move(1); });

    destination_ = new QLineEdit(this);
    destination_->setPlaceholderText("The new disc's BDMV folder, or the empty folder to hold it");
    auto* browse = new QPushButton("&Browse...", this);
    browse->setObjectName("browse");
    connect(browse, &QPushButton::clicked, this, [this] {
        if (const auto folder = dialogs_.PickBuildFolder(this, destination_->text()))
            destination_->setText(*folder);
    });
    // Only OK depends on the destination, so the preview is left alone here.
    connect(destination_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });

    makeMenus_ = new QCheckBox("Make &menus", this);
    makeMenus_->setObjectName("makeMenus");
    templates_ = NewTemplateList(this);
    previewLabel_ = new QLabel(this);
    previewLabel_->setObjectName("menuPreview");
    previewLabel_->setFixedSize(320, 180);
    connect(makeMenus_, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
    connect(templates_, &QComboBox::currentIndexChanged, this, [this] { UpdatePreview(); });

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("One title per video, in this order:", this), 0, 0, 1, 2);
    layout->addWidget(list_, 1, 0, 4, 1);
    layout->addWidget(add, 1, 1);
    layout->addWidget(remove, 2, 1);
    layout->addWidget(up, 3, 1);
    layout->addWidget(down, 4, 1, Qt::AlignTop);
    layout->addWidget(tracks_, 5, 0, 1, 2);
    layout->addWidget(estimate_, 6, 0, 1, 2);
    layout->addWidget(new QLabel("Destination:", this), 7, 0, 1, 2);
    layout->addWidget(destination_, 8, 0);
    layout->addWidget(browse, 8, 1);
    auto* menus = new QHBoxLayout;
    menus->addWidget(makeMenus_);
    menus->addWidget(templates_);
    menus->addStretch();
    menus->addWidget(previewLabel_);
    layout->addLayout(menus, 9, 0, 1, 2);
    layout->addWidget(buttons_, 10, 0, 1, 2);
    layout->setRowStretch(1, 2);
    layout->setRowStretch(5, 1);
    resize(720, 760);
    // Sets the starting state: OK is disabled because the list is empty, and the template list is
    // disabled because "Make menus" is unticked.
    UpdateButtons();
    UpdatePreview();
}

// With container extensions "mkv" and "mp4" this gives "Video files (*.m2ts *.mkv *.mp4);;All
// files (*)". The ";;" separates the two filters of a file dialog.
QString CNewDiscDialog::VideoFilter() {
    QString pattern = "*.m2ts";
    for (const std::string& extension : ContainerExtensions())
        pattern += " *." + QString::fromStdString(extension);
    return "Video files (" + pattern + ");;All files (*)";
}

QStringList CNewDiscDialog::Videos() const {
    QStringList videos;
    for (int row = 0; row < list_->count(); ++row) videos << list_->item(row)->text();
    return videos;
}

QString CNewDiscDialog::Destination() const {
    return destination_->text().trimmed();
}

// Empty names are skipped. Paths are stored as absolute so the caches keyed by path see the same
// file under one key. Nothing filters duplicates, so a file added twice becomes two titles.
void CNewDiscDialog::AddVideos(const QStringList& files) {
    for (const QString& file : files)
        if (!file.isEmpty())
            list_->addItem(QFileInfo(file).absoluteFilePath());
    // Selecting the first row when none is selected fires currentRowChanged, so the tracks of the
    // first file are shown without a click.
    if (list_->currentRow() < 0 && list_->count() > 0)
        list_->setCurrentRow(0);
    UpdateButtons();
    UpdatePreview();
}

// The result is cached per path, successful or not, so a file that cannot go on a disc is not
// probed again on each estimate. Stream files are not probed at all and get one fixed line.
QStringList CNewDiscDialog::TrackPlan(const QString& file) {
    if (const auto known = plans_.constFind(file); known != plans_.constEnd())
        return *known;
    QStringList lines;
    if (!IsContainerFile(file.toStdString())) {
        lines << "a stream file: its tracks are kept as they are";
    } else {
        CWaitCursor wait;
        MessageCapture messages;  // why a file cannot go on a disc goes to the list
        SConvertedContainer plan;
        const bool planned = ProbeContainer(file.toStdString(), plan);
        ForgetAnalysedFiles();  // the disc is made, if at all, after the user's choices
        if (planned) {
            // Only successful probes are stored. UpdateEstimate reads a missing entry as "cannot
            // go on a disc".
            probes_[file] = plan;
            static const char* const kKinds[] = {"video", "audio", "subtitles"};
            for (const SContainerTrack& track : plan.Tracks) {
                QString line = QString(kKinds[track.TrackKind]) + ": ";
                // A video track with a description shows only that description. Every other track
                // shows its codec, its language when it has one, and its action, as in "audio: aac
                // (eng): converted to AC-3 256 kbit/s".
                if (track.TrackKind == SContainerTrack::video && !track.Description.empty()) {
                    line += QString::fromStdString(track.Description);
                } else {
                    line += QString::fromStdString(track.Codec);
                    if (!track.Language.empty())
                        line += " (" + QString::fromStdString(track.Language) + ")";
                    line += ": " + QString::fromStdString(track.Action);
                }
                lines << line;
            }
            for (const std::string& warning : plan.Warnings)
                lines << QString::fromStdString(warning);
        } else {
            // When the probe fails, each captured message becomes one line saying why the file
            // cannot be used.
            for (const std::string& text : messages.Texts())
                lines << "cannot go on a disc: " + QString::fromStdString(text).trimmed();
        }
    }
    plans_.insert(file, lines);
    return lines;
}

void CNewDiscDialog::ShowTracks() {
    tracks_->clear();
    const QListWidgetItem* item = list_->currentItem();
    if (item == nullptr)
        return;
    for (const QString& line : TrackPlan(item->text()))
        new QTreeWidgetItem(tracks_, QStringList{line});
}

// Moves the selected row by step, where -1 is Up and 1 is Down. Moving row 0 up gives to = -1, and
// moving the last row down gives to = count; both are ignored. The row stays selected after the
// move, so repeated clicks keep moving the same video.
void CNewDiscDialog::Move(int step) {
    const int row = list_->currentRow();
    const int to = row + step;
    if (row < 0 || to < 0 || to >= list_->count())
        return;
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(to, item);
    list_->setCurrentRow(to);
    UpdatePreview();
}

bool CNewDiscDialog::AcceptEnabled() const {
    return buttons_->button(QDialogButtonBox::Ok)->isEnabled();
}

// Destination() is trimmed, so a destination of only spaces keeps OK disabled.
void CNewDiscDialog::UpdateButtons() {
    buttons_->button(QDialogButtonBox::Ok)
        ->setEnabled(list_->count() > 0 && !Destination().isEmpty());
    UpdateEstimate();
}

// Sums what goes on the disc: stream files by their file size, containers by their probes. With no
// converted video it reports the plain size. Otherwise it looks for the average video rate that
// fits a BD-25 and then a BD-50.
void CNewDiscDialog::UpdateEstimate() {
    std::vector<SConvertedContainer> probes;
    uint64_t streamFiles = 0;  // stream files go on the disc as they are
    bool converted = false;
    for (const QString& file : Videos()) {
        // Probes the file if it has not been probed yet, which fills probes_ before it is read
        // below.
        TrackPlan(file);
        if (!IsContainerFile(file.toStdString())) {
            streamFiles += uint64_t(std::max<qint64>(QFileInfo(file).size(), 0));
            continue;
        }
        const auto probe = probes_.find(file);
        if (probe == probes_.end()) {
            estimate_->clear();  // the file's tracks say why it cannot go on a disc
            return;
        }
        for (const SContainerTrack& track : probe->second.Tracks)
            converted = converted || (track.TrackKind == SContainerTrack::video && !track.Kept);
        probes.push_back(probe->second);
    }
    if (probes.empty() && streamFiles == 0) {
        estimate_->clear();
        return;
    }
    uint64_t bd25 = 0, bd50 = 0;
    ParseDiscSize("bd25", bd25);
    ParseDiscSize("bd50", bd50);
    // Formats bytes as decimal gigabytes, for example 1234000000 gives "1.23".
    auto gb = [](uint64_t bytes) { return QString::number(double(bytes) / 1e9, 'f', 2); };
    if (!converted) {
        const uint64_t bytes =
            (probes.empty() ? 0 : ChooseFitRate(probes, UINT64_MAX).Bytes) + streamFiles;
        estimate_->setText(QString("About %1 GB on the disc: %2")
                               .arg(gb(bytes), bytes <= bd25   ? QString("fits a BD-25")
                                               : bytes <= bd50 ? QString("fits a BD-50")
                                                               : QString("more than a BD-50")));
        return;
    }
    // Tries the smaller disc first, so the first fit found is the smallest disc that holds the
    // videos.
    for (const auto& [capacity, name, option] :
         {std::tuple{bd25, "BD-25", "bd25"}, std::tuple{bd50, "BD-50", "bd50"}}) {
        // When stream files alone fill the disc there is no room left for converted video.
        // Skipping here also keeps capacity - streamFiles from wrapping around below zero.
        if (capacity <= streamFiles)
            continue;
        // For example, with 5 GB of stream files, the containers get the disc's capacity minus 5
        // GB. A VideoRate of 16400000 bit/s is shown as "16.4".
        const SFitChoice choice = ChooseFitRate(probes, capacity - streamFiles);
        if (choice.Fits) {
            estimate_->setText(
                QString("Its converted video fits a %1 at up to %2 Mbit/s on average (disc new "
                        "--fit %3)")
                    .arg(name, QString::number(double(choice.VideoRate) / 1e6, 'f', 1), option));
            return;
        }
    }
    estimate_->setText("More than a BD-50, even with its converted video at 1 Mbit/s");
}

void CNewDiscDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Only local paths that are regular files are added. Dropped folders and remote URLs are ignored.
void CNewDiscDialog::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    AddVideos(files);
    event->acceptProposedAction();
}

QString CNewDiscDialog::MenuTemplate() const {
    return makeMenus_->isChecked() ? templates_->currentText() : QString();
}

// An unknown name leaves the current template selected. A non-empty name still ticks "Make menus",
// and an empty name unticks it.
void CNewDiscDialog::SetMenuTemplate(const QString& name) {
    if (const int index = templates_->findText(name); index >= 0)
        templates_->setCurrentIndex(index);
    makeMenus_->setChecked(!name.isEmpty());
}

// Titles are cached per path, so VideoTitle runs once per file even though the preview is redrawn
// on every reorder or toggle.
void CNewDiscDialog::UpdatePreview() {
    templates_->setEnabled(makeMenus_->isChecked());
    QStringList titles;
    for (const QString& video : Videos()) {
        auto title = titles_.find(video);
        if (title == titles_.end())
            title = titles_.insert(video, QString::fromStdString(VideoTitle(video.toStdString())));
        titles << *title;
    }
    preview_ = DrawMenuPreview(MenuTemplate(), titles);
    ShowMenuPreview(*previewLabel_, preview_);
}

}  // namespace vx::ui
