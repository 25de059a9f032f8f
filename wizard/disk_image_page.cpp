/*
 * Builds the disk image settings page, where the user chooses whether the selected source is
 * copied to another disk or to an image file, and then starts the imaging run. The target list is
 * filled from the geometry cache, leaving out image entries, the source's own entry and any disk
 * that DiskTargetRefusal turns down. The model and size of the chosen disk are shown beside the
 * list. Next checks the target and the free space, writes the choice into the shared g_Image*
 * globals and runs the analysis page modally. The pie chart on the right shows either the source
 * volume's used and free space or the partitions of its disk.
 */
#include "wizard/disk_image_page.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <algorithm>
#include <cmath>

#include "controls/hover_button.h"
#include "controls/pie_chart_wnd.h"
#include "engine/imaging/disk_image.h"
#include "engine/volume/partition_discovery.h"
#include "gui/app_state.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/shared_commands.h"
#include "gui/source_choice.h"
#include "platform/devices.h"
#include "storage/geometry_cache.h"
#include "storage/source_state.h"
#include "wizard/analysis_page.h"
#include "wizard/source_page.h"
#include "wizard/toolbar_row.h"

namespace velm {
namespace {

// The folder picker OnBrowse uses in place of the system dialog; it stays empty until
// SetFolderChooser installs one.
std::function<QString(QWidget*)>& FolderChooser() {
    static std::function<QString(QWidget*)> chooser;
    return chooser;
}

QString PhysicalDrivePath(int n) { return QStringLiteral("\\\\.\\PhysicalDrive%1").arg(n); }

// The number after an entry's first four characters ("Disk" + n); -1 when none.
int EntryNumber(const QString& entry) {
    bool ok = false;
    const int n = entry.mid(4).toInt(&ok);
    // For example, "Disk3" gives 3. "Image" fails toInt, and a number at or past
    // kGeometryCacheEntries is out of range, so both give -1.
    return ok && entry.startsWith(QStringLiteral("Disk")) && n >= 0 && n < kGeometryCacheEntries ? n : -1;
}

// False both for a name that is not DiskN and for a cache entry that cannot be read; callers then
// ignore out.
bool CacheEntryOf(const QString& entry, GeometryCacheEntry& out) {
    const int n = EntryNumber(entry);
    return n >= 0 && ReadGeometryCacheEntry(n, out);
}

// Labels get a control id so that FindControl and ControlText can reach them later.
QLabel* AddStatic(QWidget* parent, int id, const QString& text, const QRect& place) {
    auto* l = new QLabel(text, parent);
    SetControlId(l, id);
    l->setGeometry(place);
    return l;
}

}  // namespace

// Registers a factory that builds a new CreateDiskImage each time the disk image settings page is
// asked for.
void InstallDiskImagePage() {
    SetDiskImageSettingsFactory([] { return std::make_unique<CreateDiskImage>(); });
}

// The chooser applies to every later page; an empty function brings back the system folder dialog.
void CreateDiskImage::SetFolderChooser(std::function<QString(QWidget*)> chooser) {
    FolderChooser() = std::move(chooser);
}

QString TargetDiskQuestion(const QString& entry, const QString& model) {
    return QStringLiteral("All data will be lost in Target Disk -\r\n") + entry + QStringLiteral(" - ") + model +
           QStringLiteral("\r\n\r\nAre you sure you want to continue ?\r\n");
}

// Adds a slash only when one is missing, so "/mnt/x" and "/mnt/x/" both give
// "/mnt/x/DiskImage.dmg".
QString BrowsedImagePath(const QString& folder) {
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path + QStringLiteral("DiskImage.dmg");
}

// When ".dmg" occurs at index 3 or later, the part before the last slash is returned:
// "/data/a.dmg" gives "/data", "/a.dmg" gives "/" and "abc.dmg" gives empty. Any other path,
// including one of 3 characters or fewer, is returned whole as a folder.
QString ImageTargetTestedFolder(const QString& path) {
    if (path.size() > 3 && path.indexOf(QStringLiteral(".dmg"), 3) > 2) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        return slash > 0 ? path.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
    }
    return path;
}

// g_ImageToDisk starts at 0 for each page; only a disk target confirmed in OnNext sets it to 1.
CreateDiskImage::CreateDiskImage(QWidget* parent) : VelmDialog(parent) {
    setObjectName(QStringLiteral("CreateDiskImage"));
    g_ImageToDisk = 0;
    SetMenuBar(BuildMenu133(this));
    SetHelpOnF1(true);
    OnInitDialog();
}

// Reads the text of a label, button, line edit or combo box by id; any other widget, or an id that
// is not found, gives empty.
QString CreateDiskImage::ControlText(int id) const {
    QWidget* w = FindControl(client(), id);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    return {};
}

// Rows are laid out downward from the toolbar's first button and grow larger on a large desktop.
// The frame is sized last because its height depends on the final y.
void CreateDiskImage::OnInitDialog() {
    g_WizardPage = WizardPageKind::DiskImageSettings;
    PlaceOnDesktop();
    // The client rect leaves out the menu bar, so every height below is measured without it.
    const int menuHeight = MenuBar()->sizeHint().height();
    const QRect c(0, 0, width(), height() - menuHeight);
    QWidget* cl = client();

    const BackNextButtons buttons = BuildBackNext(this, c, IdImageBack, IdImageNext);
    back_ = buttons.back;
    next_ = buttons.next;
    connect(back_, &QAbstractButton::clicked, this, [this] { reject(); });
    connect(next_, &QAbstractButton::clicked, this, [this] { OnNext(); });

    const ToolbarRow toolbar = BuildToolbarRow(this, c, 0);
    const QRect firstButton = toolbar.buttons.front()->geometry();

    QFont bold(QStringLiteral("Arial"));
    // The 18-pixel font is used only when the client area is both wider than 2000 and taller than
    // 1200.
    bold.setPixelSize(c.width() > 2000 && c.height() > 1200 ? 18 : 14);
    bold.setWeight(QFont::Bold);
    const bool large = LargeDesktop();
    const int x = firstButton.x() + 20, captionW = large ? 260 : 150, fieldW = large ? 420 : 300;
    // Rows are 26 high and 44 apart on a normal desktop, and 36 high and 54 apart on a large one.
    const int rowH = large ? 36 : 26, step = rowH + 18;
    int y = firstButton.bottom() + 60;

    // Created before the other controls so that it lies beneath them; its geometry is set only
    // after the last row is placed.
    auto* frame = new QLabel(cl);
    SetControlId(frame, 1202);
    frame->setFrameShape(QFrame::Box);

    auto caption = [&](int id, const QString& text) {
        QLabel* l = AddStatic(cl, id, text, QRect(x, y, captionW, rowH));
        l->setFont(bold);
        return l;
    };
    caption(IdImageTypeCaption, QStringLiteral("Disk Image Type :"));
    type_ = new QComboBox(cl);
    SetControlId(type_, IdImageTypeList);
    type_->addItems({QStringLiteral("Disk"), QStringLiteral("Image")});
    type_->setGeometry(x + captionW + 10, y, fieldW, rowH);
    y += step;
    caption(IdTargetCaption, QStringLiteral("Target Disk :"));
    // The target list and the path edit share one place; OnTypeChanged shows only the one that
    // fits the chosen type.
    targets_ = new QComboBox(cl);
    SetControlId(targets_, IdTargetDiskList);
    targets_->setGeometry(x + captionW + 10, y, fieldW, rowH);
    path_ = new QLineEdit(cl);
    SetControlId(path_, IdTargetPathEdit);
    path_->setGeometry(x + captionW + 10, y, fieldW, rowH);
    browse_ = new CHoverButton(cl);
    SetControlId(browse_, IdImageBrowse);
    browse_->setText(QStringLiteral("&Browse"));
    browse_->LoadThreeFrameBitmap(ResourceFile(QStringLiteral("/browse.bmp")));
    browse_->move(x + captionW + 20 + fieldW, y);
    connect(browse_, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
    y += step;
    // The multifile option shares its row with the model row; only one of them is visible for each
    // type.
    multifile_ = new QCheckBox(cl);
    SetControlId(multifile_, IdMultifileCheck);
    multifile_->setGeometry(x + captionW + 10, y, 20, rowH);
    AddStatic(cl, IdMultifileText, QStringLiteral("Multifile (Split file in 2gb chunks)"),
              QRect(x + captionW + 34, y, fieldW, rowH));
    caption(IdModelCaption, QStringLiteral("Model Number :"));
    AddStatic(cl, IdModelValue, QString(), QRect(x + captionW + 10, y, fieldW, rowH));
    y += step;
    caption(IdDiskSizeCaption, QStringLiteral("Disk Size :"));
    AddStatic(cl, IdDiskSizeValue, QString(), QRect(x + captionW + 10, y, fieldW, rowH));
    y += step + 20;
    // Explanations end where the chart begins (x 720, or 1300 on a large desktop), but they are
    // never narrower than 200.
    const int textW = std::max(200, (large ? 1300 : 720) - x - 20);
    QLabel* e1 =
        AddStatic(cl, IdTypeExplanation,
                  QStringLiteral("Select Disk Image Type : Selected device to disk or Selected device to Image."),
                  QRect(x, y, textW, rowH * 2));
    e1->setWordWrap(true);
    y += rowH * 2 + 10;
    QLabel* e2 = AddStatic(cl, IdMultifileExplanation,
                           QStringLiteral("Multifile : This option will take the image size in 2gb chunks. This is "
                                          "only when disk image type is Image."),
                           QRect(x, y, textW, rowH * 2));
    e2->setWordWrap(true);
    y += rowH * 2 + 10;
    // The frame starts 20 pixels above the first row and ends at the y reached after the second
    // explanation.
    frame->setGeometry(x - 10, firstButton.bottom() + 40, textW + 20, y - firstButton.bottom() - 40);

    auto* picture = new QLabel(cl);
    SetControlId(picture, IdImageStepPicture);
    // The step picture fills the gap down to the Back button, with a height of at least 40.
    picture->setGeometry(x, y + 10, textW, std::max(40, back_->y() - y - 20));
    LoadPicture(picture, QStringLiteral("/Step-2.bmp"));

    ShowSourceChart();

    GrayMenuItems(MenuBar(), {CmdRecoverSelected, CmdFormattedDataRecovery, CmdSaveLog, CmdRecoveryFilter, CmdLoadLog,
                              CmdLargeIcons, CmdDetails, CmdSmallIcons});

    // The disk target's look.
    type_->setCurrentIndex(0);
    multifile_->hide();
    FindControl(cl, IdMultifileText)->hide();
    browse_->hide();
    FillTargetList();
    // With an empty list, the model and size stay blank and Next shows the choose-target message.
    if (targets_->count() > 0) {
        targets_->setCurrentIndex(0);
        ShowTargetDisk();
    }
    path_->hide();
    // These handlers are connected only after the initial state is set, so setCurrentIndex and
    // filling the list above fire neither of them; that is why ShowTargetDisk is called directly.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] { OnTypeChanged(); });
    connect(targets_, &QComboBox::currentIndexChanged, this, [this] { ShowTargetDisk(); });
    RefreshCaption();
}

void CreateDiskImage::FillTargetList() {
    // The source page's tree still shows the sources picked there.
    RefreshDiskGeometryKeepingPickedSources();
    // Each candidate is checked against this source device path and the current job.
    const std::string source = SelectedDevicePath();
    const DiskImageJob job = CurrentDiskImageJob();
    for (int n = 0; n < kDevicePathCount; ++n) {
        GeometryCacheEntry entry;
        if (!ReadGeometryCacheEntry(n, entry) || entry.kind == u"Image") continue;
        const QString name = QStringLiteral("Disk%1").arg(n);
        // The source's own entry is skipped by name.
        if (name.toStdU16String() == g_SourceName) continue;
        // Only a disk that may safely take the copy is offered: never the
        // source's disk, a disk in use (mounted, swap, held) or the system's,
        // nor one whose device or stand-in file the source reads.
        if (!DiskTargetRefusal(PhysicalDrivePath(n).toStdString(), source.c_str(), job).empty()) continue;
        // The name stays "Disk" plus its cache index, and EntryNumber later turns it back into the
        // disk number.
        targets_->addItem(name);
    }
}

// An entry that is unknown or unreadable clears both labels; the size string is parsed to bytes
// before AnalysisSizeText formats it.
void CreateDiskImage::ShowTargetDisk() {
    GeometryCacheEntry entry;
    const bool known = CacheEntryOf(targets_->currentText(), entry);
    FindControl<QLabel>(client(), IdModelValue)->setText(known ? Q(entry.model) : QString());
    FindControl<QLabel>(client(), IdDiskSizeValue)
        ->setText(known ? AnalysisSizeText(static_cast<double>(ParseUnsigned(entry.size))) : QString());
}

// Index 0 (Disk) shows the target list with model and size. Index 1 (Image) shows the path edit,
// Browse and the multifile option. Switching back to Disk refreshes the model and size.
void CreateDiskImage::OnTypeChanged() {
    const bool disk = type_->currentIndex() == 0;
    QWidget* cl = client();
    multifile_->setVisible(!disk);
    FindControl(cl, IdMultifileText)->setVisible(!disk);
    browse_->setVisible(!disk);
    for (int id : {IdModelCaption, IdModelValue, IdDiskSizeCaption, IdDiskSizeValue})
        FindControl(cl, id)->setVisible(disk);
    path_->setVisible(!disk);
    targets_->setVisible(disk);
    FindControl<QLabel>(cl, IdTargetCaption)
        ->setText(disk ? QStringLiteral("Target Disk : ") : QStringLiteral("Target Image :"));
    if (disk) ShowTargetDisk();
}

// A cancelled chooser returns an empty folder and leaves the path as it was.
void CreateDiskImage::OnBrowse() {
    const QString folder =
        FolderChooser() ? FolderChooser()(this)
                        : QFileDialog::getExistingDirectory(this, QString(), QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return;
    path_->setText(BrowsedImagePath(folder));
}

void CreateDiskImage::ShowSourceChart() {
    chart_ = new CPieChartWnd(client());
    const QRect c(0, 0, width(), height() - MenuBar()->sizeHint().height());
    const bool large = LargeDesktop();
    // A non-zero drive letter means the source is a volume, which is charted as used and free
    // space; otherwise the selected device's partitions are charted.
    const bool volume = g_SourceDriveLetter.load() != 0;
    const int left = large ? 1300 : 720;
    const int top = static_cast<int>(73 * scale_.sy) + (large ? 200 : 50);
    const int right = c.width() - (volume ? 20 : 40);
    // The taller bottom of 540 is used only with a large desktop and a disk source.
    const int bottom = large && !volume ? 540 : 360;
    chart_->Create(QStringLiteral("Drive Information"),
                   QRect(QPoint(left, top), QPoint(std::max(left + 100, right), bottom)), client(), IdImageChart);
    chart_->SetBackColor(0xFFFFFF);
    chart_->SetInclination(45);
    chart_->SetThickness(10);
    chart_->SetPanelColor(0xFFA3DDEF);
    chart_->SetLegendBackColor(0xFFA3DDEF);
    chart_->SetTransparency(40);
    chart_->RemoveAllItems();
    if (volume) {
        const double total = g_VolumeTotalBytes;
        // A total of zero or less adds no slices, so the chart stays empty.
        if (total > 0) {
            // Shares are truncated percentages, with 1 added to the used share: 1,234 used of
            // 10,000 gives 12 + 1 = 13, and 8,766 free gives 87.
            chart_->AddItem(QStringLiteral("Used Space"), QStringLiteral("Used Space"),
                            std::trunc(g_VolumeUsedBytes * 100 / total) + 1, 0xFF6E78FD, false);
            chart_->AddItem(QStringLiteral("Free Space"), QStringLiteral("Free Space"),
                            std::trunc(g_VolumeFreeBytes * 100 / total), 0xFFFF7B32, false);
        }
    } else {
        AddPartitionSlices(*chart_, g_SelectedDevice.load(), g_SourcePartitionIndex.load(), 4);
    }
    chart_->SetTransparency(40);
    const int w = chart_->width(), h = chart_->height();
    const int indent = large ? 380 : 0;
    const float sx = scale_.sx;
    // The legend's rows grow right from its left edge with their widest text
    // ("Selected Partition 1" and its share): it starts far enough left that
    // they end inside the chart, and the pie stays left of it.
    chart_->SetLegendRect(QRect(QPoint(w - (large ? 360 : 80), 60), QPoint(static_cast<int>((w - 10) * sx), h - 20)));
    // FitLegendRows returns the legend's left edge after fitting its rows. The pie ends 10 pixels
    // left of that edge, or earlier if (w - indent - 100) times sx is smaller.
    const int legendLeft = chart_->FitLegendRows();
    const int pieRight = std::min(static_cast<int>((w - indent - 100) * sx), legendLeft - 10);
    // The right edge is at least 21, so the chart rect is always at least 1 pixel wide; it
    // overhangs the window by 10 pixels at the top and bottom.
    chart_->SetChartRect(QRect(QPoint(20, -10), QPoint(std::max(21, pieRight), h + 10)));
}

void CreateDiskImage::OnNext() {
    // An empty or reversed sector span counts as 0 bytes; sectors 2048 to 4096 at 512 bytes give
    // 1,048,576.
    const int64_t sectors = g_SourceEndSector.load() - g_SourceStartSector.load();
    const uint64_t sourceBytes = sectors > 0 ? static_cast<uint64_t>(sectors) * SourceSectorSize() : 0;
    if (type_->currentIndex() == 0) {
        const QString entry = targets_->currentText();
        if (entry.isEmpty()) {
            ShowMessage(Q(kChooseTargetDiskMessage));
            return;
        }
        GeometryCacheEntry cache;
        const uint64_t targetBytes = CacheEntryOf(entry, cache) ? ParseUnsigned(cache.size) : 0;
        // A target no larger than the source only warns, and Yes goes on. An unreadable cache
        // entry counts as 0 bytes, so the warning then always shows.
        if (sourceBytes >= targetBytes && !AskQuestion(Q(kNoSpaceQuestion))) return;
        const QString model = ControlText(IdModelValue);
        g_ImageToDisk = 1;
        // A disk target touches no file: no image path of an earlier run is left for the worker.
        g_ImageTargetPath.clear();
        // The disk number comes back from the name, so "Disk2" gives 2, and the description reads
        // "Disk2 - model".
        g_ImageTargetDisk = EntryNumber(entry);
        g_ImageTargetDescription = (entry + QStringLiteral(" - ") + model).toStdU16String();
        // Overwriting a disk cannot be undone: No is the default answer.
        if (AskQuestion(TargetDiskQuestion(entry, model), true)) RunAnalysis();
        return;
    }
    // Cleared again in case an earlier Disk attempt on this page set it to 1.
    g_ImageToDisk = 0;
    QString path = path_->text();
    const QString folder = ImageTargetTestedFolder(path);
    // The folder part of the typed path must exist; a bare file name with no slash gives an empty
    // folder and is refused.
    if (folder.isEmpty() || !QFileInfo::exists(folder)) {
        ShowMessage(Q(kTargetPathMissingMessage));
        return;
    }
    // A folder typed without a file name takes the image under the usual name.
    if (QFileInfo(path).isDir()) path = BrowsedImagePath(path);
    // The job carries the final path and the split choice, so ImageTargetRefusal judges exactly
    // what will run; any refusal text it returns is shown as the message.
    DiskImageJob job = CurrentDiskImageJob();
    job.toDisk = false;
    job.targetPath = path.toStdString();
    job.split = multifile_->isChecked();
    const std::u16string refusal = ImageTargetRefusal(job);
    if (!refusal.empty()) {
        ShowMessage(Q(refusal));
        return;
    }
    g_ImageTargetPath = job.targetPath;
    // Free space is measured at the target path; a source at least that large only warns.
    if (sourceBytes >= GetFreeDiskSpace(g_ImageTargetPath) && !AskQuestion(Q(kNoSpaceQuestion))) return;
    g_ImageTargetSplit = job.split ? 1 : 0;
    RunAnalysis();
}

void CreateDiskImage::RunAnalysis() {
    // The installed analysis page factory is used when there is one, otherwise a RecoveryAnalysis;
    // the page runs modally over this one and is destroyed when it returns.
    std::unique_ptr<QDialog> analysis = MakeAnalysisPage();
    if (!analysis) analysis = std::make_unique<RecoveryAnalysis>();
    RunPageModal(analysis.get(), this);
    // Afterwards the wizard reports this page again.
    g_WizardPage = WizardPageKind::DiskImageSettings;
}

// Closing the window goes through the exit question instead of closing straight away.
void CreateDiskImage::closeEvent(QCloseEvent* event) { ExitQuestionOnClose(event); }

}  // namespace velm
