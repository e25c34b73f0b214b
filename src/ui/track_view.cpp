/*
 * Shows a story's source files above the tracks they bring, and turns button clicks, dropped files
 * and drags within the file list into calls on the story. Each change goes to the story first;
 * then Refill rebuilds both lists from it, and OnChanged gets a short label naming the edit. Track
 * durations come from the story's clip information, from a stream file's time stamps, or from a
 * stream information file's AU table. Durations read from files are cached per path in durations_.
 * Each non-video track row gets a language combo box that writes the choice back to the story's
 * track at the same row.
 */
#include "ui/track_view.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "foundation/language.h"
#include "graphics/standard_parsers.h"
#include "media/container.h"
#include "mux/muxer.h"
#include "mux/rip_track.h"
#include "project/story.h"
#include "streams/coding_types.h"
#include "transport/probes.h"
#include "ui/dialogs.h"
#include "ui/mpls_view.h"
#include "ui/progress_wnd.h"

namespace vx::ui {

namespace {

// Columns are given as (title, width) pairs in order. The lists are flat, so the root decoration
// is off. Uniform row heights make every row take the first row's height.
void SetColumns(QTreeWidget& list, const std::vector<std::pair<const char*, int>>& columns) {
    list.setRootIsDecorated(false);
    list.setUniformRowHeights(true);
    list.setColumnCount(int(columns.size()));
    QStringList titles;
    for (const auto& column : columns) titles << column.first;
    list.setHeaderLabels(titles);
    for (size_t i = 0; i < columns.size(); ++i) list.setColumnWidth(int(i), columns[i].second);
}

// Keeps the selected row when it is still there, else selects the first.
void SelectRow(QTreeWidget& list, int row) {
    if (list.topLevelItemCount() == 0)
        return;
    // A row past the end falls back to row 0, and so does -1 (nothing was selected). For example,
    // row 4 after the list shrank to 3 rows selects row 0.
    list.setCurrentItem(list.topLevelItem(row >= 0 && row < list.topLevelItemCount() ? row : 0));
}

// Returns -1 when there is no current index, which SelectRow turns into the first row.
int SelectedRow(const QTreeWidget& list) {
    return list.currentIndex().isValid() ? list.currentIndex().row() : -1;
}

// Builds a fresh set of standard parsers on each call, so each Accepts call builds one too.
// Extensions lose their leading character and are kept once, whatever their letter case.
QStringList ElementaryExtensions() {
    QStringList extensions;
    const CStandardParsers parsers;
    for (const CParserBase* parser : parsers.List())
        for (const std::string& dotted : parser->Extensions()) {
            const QString extension = QString::fromStdString(dotted).remove(0, 1);
            if (!extensions.contains(extension, Qt::CaseInsensitive))
                extensions << extension;
        }
    return extensions;
}

// Milliseconds times 45 gives ticks of a 45 kHz clock, and negative inputs count as zero. For
// example, 1000 ms becomes 45000 ticks.
QString DurationText(double milliseconds) {
    return TimeText45k(uint64_t(std::max(0.0, milliseconds) * 45.0));
}

}  // namespace

QString CTrackView::ElementaryDurationText(const std::string& file, const CStreamInfo& info) {
    const SIF_HEADER& header = info.Header;
    // Non-graphics streams are timed as AU count times AU duration. For example, 100 AUs of 40 ms
    // give 4000 ms, which is 180000 ticks.
    if (!HasAuTable(info.CodingType()))
        return DurationText(header.NumberOfAus * header.AuDuration);
    // Graphics: the span of the display sets, from the stream information file's AU table.
    auto known = durations_.find(file);
    // The full stream information is read once per file. A failed read or an empty AU table caches
    // an empty text, so it is not tried again.
    if (known == durations_.end()) {
        CStreamInfo full;
        QString text;
        if (OpenStreamInfo(file, {}, full) == 0 && !full.AuTable.empty()) {
            const auto [first, last] =
                std::minmax_element(full.AuTable.begin(), full.AuTable.end(),
                                    [](const SIF_AU& a, const SIF_AU& b) { return a.Pts < b.Pts; });
            // The span between the lowest and highest PTS is halved before formatting. For
            // example, a span of 180000 is shown as 90000 ticks, which is two seconds.
            text = TimeText45k(uint64_t(last->Pts - first->Pts) / 2);
        }
        known = durations_.emplace(file, text).first;
    }
    return known->second;
}

QString CTrackView::ClipDurationText(const std::string& file) {
    // The clip information's time span, else the stream file's first and last time stamps.
    const CLPI* clip = story_ ? story_->ClipInfo.get() : nullptr;
    // Whenever the story has clip information, the span of its first STC sequence is returned for
    // any file asked about, and the cache is not used.
    if (clip != nullptr && clip->SequenceInfo.StcSequences.GetCount() > 0) {
        const STC_INFO* first = clip->SequenceInfo.StcSequences.GetAt(0);
        return TimeText45k(uint64_t(first->EndPTS) - uint64_t(first->StartPTS));
    }
    auto known = durations_.find(file);
    if (known == durations_.end()) {
        QString text;
        CFile stream;
        if (stream.Open(file, CFile::modeRead)) {
            try {
                const auto start = FirstTimeStamps(stream);
                const auto end = LastPresentationTime(stream);
                // End must exceed start before the unsigned subtraction. Otherwise, as after a
                // failed open or a FileError, the empty text is cached.
                if (start && end && *end > start->PTS)
                    text = TimeText45k((*end - start->PTS) / 2);
            } catch (const FileError&) {
            }
        }
        known = durations_.emplace(file, text).first;
    }
    return known->second;
}

CTrackView::CTrackView(CDialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    setAcceptDrops(true);
    filesLabel_ = new QLabel("Source files:", this);
    tracksLabel_ = new QLabel("Tracks:", this);
    add_ = new QPushButton("Add...", this);
    remove_ = new QPushButton("Remove", this);
    add_->setToolTip("Add source files to the episode");
    remove_->setToolTip("Remove the selected source files");
    files_ = new QTreeWidget(this);
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetColumns(*files_, {{" #", 50}, {"Size", 100}, {"Filename", 300}});
    // A file is dragged to another row to change the order of the files and their tracks.
    files_->setDragDropMode(QAbstractItemView::DragDrop);
    files_->setDefaultDropAction(Qt::MoveAction);
    // The filter sits on the viewport, where the tree's drag events arrive, so eventFilter sees
    // them before the tree does.
    files_->viewport()->installEventFilter(this);
    tracks_ = new QTreeWidget(this);
    SetColumns(*tracks_, {{" #", 50},
                          {"Source file", 200},
                          {"PID", 70},
                          {"Duration", 120},
                          {"Language", 120},
                          {"Codec", 150},
                          {"Attribute", 160}});
    connect(files_, &QTreeWidget::itemSelectionChanged, this, &CTrackView::UpdateCaption);
    connect(add_, &QPushButton::clicked, this, &CTrackView::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &CTrackView::OnRemove);
    // FillTracks blocks this list's signals while filling, so only user edits reach this handler.
    // Changes to columns other than the check box are ignored.
    connect(tracks_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        const int row = tracks_->indexOfTopLevelItem(item);
        if (column != 0 || story_ == nullptr || row < 0 || row >= int(story_->TrackList.size()))
            return;
        story_->TrackList[size_t(row)].Checked = item->checkState(0) == Qt::Checked;
        if (OnChanged)
            OnChanged(item->checkState(0) == Qt::Checked ? "Tick Track" : "Untick Track");
    });
    // With no story yet, this disables both Add and Remove.
    UpdateCaption();
}

QString CTrackView::FileFilter() {
    // With parser extensions a and b, the result is "Stream file(*.m2ts *.a *.b ...container
    // extensions);;All files(*.*)".
    QString pattern = "*.m2ts";
    // Qt separates the patterns of one filter by spaces.
    for (const QString& extension : ElementaryExtensions()) pattern += " *." + extension;
    // Video files of other containers, which the story converts.
    for (const std::string& extension : ContainerExtensions())
        pattern += " *." + QString::fromStdString(extension);
    return QString("%1(%2);;All files(*.*)").arg("Stream file", pattern);
}

bool CTrackView::Accepts(const QString& path) {
    // The suffix is compared without regard to case, while the container check is given the whole
    // path.
    const QString extension = QFileInfo(path).suffix();
    return extension.compare("m2ts", Qt::CaseInsensitive) == 0 ||
           ElementaryExtensions().contains(extension, Qt::CaseInsensitive) ||
           IsContainerFile(path.toStdString());
}

void CTrackView::SetStory(CStoryObject* story) {
    story_ = story;
    Refill();
}

void CTrackView::OnAdd() {
    if (story_ == nullptr) {
        dialogs_.Message(this, "Please select episode first! ", CDialogs::Icon::warning);
        return;
    }
    // An empty list from the dialog makes AddFiles return 0 without opening a progress window.
    AddFiles(dialogs_.OpenFiles(this, FileFilter()));
}

int CTrackView::AddFiles(QStringList files) {
    // Checked again here because dropEvent calls AddFiles directly.
    if (story_ == nullptr) {
        dialogs_.Message(this, "Please select episode first! ", CDialogs::Icon::warning);
        return 0;
    }
    // Paths the story would not take are dropped silently before sorting.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& path) { return !Accepts(path); }),
                files.end());
    std::sort(files.begin(), files.end());
    if (files.isEmpty())
        return 0;
    int added = 0;
    auto work = [&](const ProgressCallback& progress) {
        for (const QString& path : files) {
            // A false Status (cancel) stops the remaining files. Files added before it stay added.
            if (!progress.Status(path.toStdString()))
                return;
            if (story_->AddFile(path.toStdString(), true, progress))
                ++added;
        }
    };
    // The runner's return value is not used. Without a runner, a local progress window runs the
    // work in place.
    if (RunLongWork) {
        RunLongWork("Adding files", work);
    } else {
        CProgressWnd window(this, "Adding files");
        work(window.Callback());
        window.Destroy();
    }
    // Nothing is refilled or reported when no file was added.
    if (added > 0) {
        Refill();
        if (OnChanged)
            OnChanged("Add Files");
    }
    return added;
}

void CTrackView::OnRemove() {
    if (story_ == nullptr)
        return;
    std::vector<int> rows;
    for (QTreeWidgetItem* item : files_->selectedItems())
        rows.push_back(files_->indexOfTopLevelItem(item));
    // From the back, so that the positions of the rows still to go stay valid.
    std::sort(rows.rbegin(), rows.rend());
    bool removed = false;
    // The call comes before || so RemoveFile still runs for every row after the first success.
    for (int row : rows) removed = story_->RemoveFile(row) || removed;
    if (removed) {
        Refill();
        if (OnChanged)
            OnChanged("Remove Files");
    }
}

void CTrackView::UpdateCaption() {
    // The view names the story it shows.
    filesLabel_->setText(
        story_ == nullptr
            ? QString("Source files:")
            : QString("Source files of \"%1\":").arg(QString::fromStdString(story_->GetName())));
    add_->setEnabled(story_ != nullptr);
    // Remove is enabled only while a story is shown and some file row is selected.
    remove_->setEnabled(story_ != nullptr && !files_->selectedItems().isEmpty());
}

void CTrackView::Refill() {
    // The files are filled before UpdateCaption, so the Remove button reflects the restored
    // selection.
    FillFiles();
    FillTracks();
    UpdateCaption();
}

void CTrackView::FillFiles() {
    // The row is captured before clear() so that the same position can be selected again after
    // filling.
    const int selected = SelectedRow(*files_);
    files_->clear();
    if (story_ == nullptr)
        return;
    int number = 1;
    for (const std::string& path : story_->Files) {
        const QFileInfo info(QString::fromStdString(path));
        files_->addTopLevelItem(
            new QTreeWidgetItem({QString::asprintf("#%d", number++),
                                 QString::fromStdString(FormatSize(uint64_t(info.size()) / 192)),
                                 QString::fromStdString(path)}));
    }
    SelectRow(*files_, selected);
}

void CTrackView::FillTracks() {
    const int selected = SelectedRow(*tracks_);
    // Without this blocker, setCheckState below would fire itemChanged and write back to the story
    // while filling.
    const QSignalBlocker block(tracks_);
    tracks_->clear();
    if (story_ == nullptr)
        return;
    // Every row is as tall as a language box (the rows share one height, the first's), which
    // would be clipped otherwise.
    QComboBox probe;
    probe.addItem("und (Undetermined)");
    // A combo box holding a sample item measures the row height, which every row then gets.
    const QSize rowSize(0, probe.sizeHint().height());
    for (size_t row = 0; row < story_->TrackList.size(); ++row) {
        const SStoryTrack& entry = story_->TrackList[row];
        SMuxTrack& track = *entry.Track;
        auto* item = new QTreeWidgetItem();
        item->setSizeHint(0, rowSize);
        item->setText(0, QString::asprintf("#%d", int(row) + 1));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, entry.Checked ? Qt::Checked : Qt::Unchecked);
        // A track that is not selectable keeps its check state shown, but the user cannot change
        // it.
        if (!entry.Selectable)
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        // There are three cases: rip tracks, tracks read straight from a video file (SourcePid >=
        // 0), and raw elementary tracks. Other tracks get only number, codec and attribute.
        if (const auto* rip = dynamic_cast<const SRipTrack*>(&track)) {
            item->setText(1, QFileInfo(QString::fromStdString(entry.File)).fileName());
            item->setText(2, QString::asprintf("0x%04X", rip->SourcePid));
            // A video file (MKV, MP4 ...) is timed by the stream file it was converted into.
            const bool converted =
                !story_->ContainerPath.empty() && entry.File == story_->ContainerPath;
            item->setText(3, ClipDurationText(converted ? story_->StreamPath : entry.File));
        } else if (entry.SourcePid >= 0) {
            // A video file's track read straight from it plays as long as the file.
            item->setText(1, QFileInfo(QString::fromStdString(entry.File)).fileName());
            item->setText(2, QString::asprintf("0x%04X", entry.SourcePid));
            // ReadyDuration is halved into ticks. Zero or less leaves the Duration cell empty.
            if (story_->ReadyDuration > 0)
                item->setText(3, TimeText45k(uint64_t(story_->ReadyDuration) / 2));
        } else if (const auto* raw = dynamic_cast<const SRawTrack*>(&track)) {
            item->setText(1, QString::fromStdString(raw->Describe(false)));
            // A video file's subtitles are timed by the graphics stream files drawn from them.
            item->setText(3, ElementaryDurationText(raw->Source.FilePath, raw->Info()));
        }
        item->setText(5, QString::fromUtf8(CodingTypeShortName(track.GetCodingType())));
        item->setText(6, QString::fromStdString(track.GetAttributeText()));
        tracks_->addTopLevelItem(item);
        // Video rows get no language box, so LanguageBox returns null for them.
        if (TrackKindOf(track.GetCodingType()) == TrackKind::video)
            continue;
        auto* languages = new QComboBox();
        for (int index : OfferedOrder())
            languages->addItem(
                QString::asprintf("%s (%s)", CodeOf(index).c_str(), NameOf(index).c_str()), index);
        // Each item carries its language index as data. If the track's language is not offered,
        // findData gives -1 and the box shows no choice.
        languages->setCurrentIndex(languages->findData(track.Language));
        // The handler is connected after the initial index is set, so filling does not report a
        // language change. The captured row is checked against the list's current size before use.
        connect(languages, &QComboBox::currentIndexChanged, this, [this, row, languages](int) {
            if (story_ == nullptr || row >= story_->TrackList.size())
                return;
            SetStoryTrackLanguage(story_->TrackList[row], languages->currentData().toInt());
            if (OnChanged)
                OnChanged("Set Language");
        });
        tracks_->setItemWidget(item, 4, languages);
    }
    SelectRow(*tracks_, selected);
}

// Returns null for rows out of range and for rows without a language box.
QComboBox* CTrackView::LanguageBox(int row) const {
    QTreeWidgetItem* item = tracks_->topLevelItem(row);
    return item ? qobject_cast<QComboBox*>(tracks_->itemWidget(item, 4)) : nullptr;
}

// The files part takes the top two fifths of the height. For example, at height 500 with 30-pixel
// labels, files span 30 to 200, the tracks label starts at 203, and tracks start at 233 with
// height 267.
void CTrackView::Layout() {
    const int height = this->height();
    const int labelHeight = add_->sizeHint().height();
    const int top = height * 2 / 5;
    filesLabel_->setGeometry(0, 0, width() / 2, labelHeight);
    const int buttonWidth = std::max(add_->sizeHint().width(), remove_->sizeHint().width());
    // The buttons share the wider one's width and sit at the right edge, 3 pixels apart.
    add_->setGeometry(width() - 2 * buttonWidth - 3, 0, buttonWidth, labelHeight);
    remove_->setGeometry(width() - buttonWidth, 0, buttonWidth, labelHeight);
    files_->setGeometry(0, labelHeight, width(), std::max(0, top - labelHeight));
    tracksLabel_->setGeometry(0, top + 3, width(), labelHeight);
    tracks_->setGeometry(0, top + 3 + labelHeight, width(),
                         std::max(0, height - top - 3 - labelHeight));
}

void CTrackView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

// Returns false without refilling when there is no story or the story refuses the move. Otherwise
// the moved file ends up as the current row.
bool CTrackView::MoveFile(int from, int to) {
    if (story_ == nullptr || !story_->MoveFile(from, to))
        return false;
    Refill();
    files_->setCurrentItem(files_->topLevelItem(to));
    if (OnChanged)
        OnChanged("Move File");
    return true;
}

bool CTrackView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched != files_->viewport() ||
        (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
        return QWidget::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    // Dropped files are accepted during enter and move and added on drop, just like drops
    // elsewhere on the view.
    if (drop->mimeData()->hasUrls()) {
        // Files from outside: added, as on the rest of the view.
        if (type == QEvent::Drop)
            dropEvent(drop);
        else
            drop->acceptProposedAction();
        return true;
    }
    // A row of the list dragged (the current one) onto another row, or below the last.
    QTreeWidgetItem* current = files_->currentItem();
    // Only the current row is moved, and only for a drag of the list's own item-model data.
    const bool inside = current != nullptr &&
                        drop->mimeData()->hasFormat("application/x-qabstractitemmodeldatalist");
    QTreeWidgetItem* target = files_->itemAt(drop->position().toPoint());
    // A drop below the last row targets the last row. An empty list gives -1, and the drop is
    // refused.
    const int to =
        target != nullptr ? files_->indexOfTopLevelItem(target) : files_->topLevelItemCount() - 1;
    if (!inside || to < 0) {
        drop->ignore();
        return true;
    }
    if (type != QEvent::Drop) {
        drop->acceptProposedAction();
        return true;
    }
    // The list is filled anew from the story; Qt moves no row itself.
    drop->setDropAction(Qt::IgnoreAction);
    drop->accept();
    MoveFile(files_->indexOfTopLevelItem(current), to);
    return true;
}

void CTrackView::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted; all others are left ignored.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CTrackView::dropEvent(QDropEvent* event) {
    QStringList files;
    // URLs that are not local files are skipped. AddFiles then filters out the paths the story
    // would not take.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    event->acceptProposedAction();
    AddFiles(files);
}

}  // namespace vx::ui
