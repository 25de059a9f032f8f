/*
 * Builds and runs the wizard page where the user picks the disk, partition, drive or image to
 * recover from, and starts the next step from it. The constructor lays out a device tree, a pie
 * chart and seven information lines, and also the sector-range fields that only whole-disk mode
 * shows. Tree clicks go through the Show* methods, which fill the lines and the chart from the
 * geometry cache, the partition tables and the logical drive list. They also set shared globals
 * such as the selected device, the disk model and the volume sizes. Next (OnOK) checks those
 * globals and the range fields, then runs the analysis page, or a page from one of the two
 * settable factories, as a modal dialog, and shows this page again afterwards.
 */
#include "wizard/source_page.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "controls/pie_chart_wnd.h"
#include "engine/volume/partition_discovery.h"
#include "engine/volume/volume_geometry.h"
#include "gui/about_box.h"
#include "gui/app_state.h"
#include "gui/help.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/scan_log_commands.h"
#include "gui/shared_commands.h"
#include "gui/tree_control.h"
#include "platform/devices.h"
#include "platform/process.h"
#include "platform/text.h"
#include "storage/geometry_cache.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "wizard/analysis_page.h"
#include "wizard/main_dialog.h"
#include "wizard/toolbar_row.h"

namespace velm {

// The page's Next button, shared with OnOK's focus check; the destructor clears it only while it
// still points at that page's button.
CHoverButton* g_SourceNextButton = nullptr;

namespace {

// Each factory is a function-local static that stays empty until its setter is called;
// RunFollowingPage reports an empty one as unavailable instead of calling it.
PageFactory& PartitionListFactory() {
    static PageFactory f;
    return f;
}
PageFactory& DiskImageSettingsFactory() {
    static PageFactory f;
    return f;
}

// Index i of lines_ belongs to id kLineIds[i]; ArrangeLines stacks the shown lines in this order,
// top to bottom.
constexpr int kLineIds[7] = {IdInfoLine1, IdInfoLine2, IdInfoLine3, IdInfoLine4, IdInfoLine5, IdInfoLine6, IdInfoLine7};

// Slice colours of the partition chart, slice i (from 1) taking entry i - 1.
constexpr quint32 kPartitionColours[26] = {
    0xFF8DC73F, 0xFFFFD505, 0xFF9D62C5, 0xFFEB088B, 0xFFED2528, 0xFF0AF6FF, 0xFFFA55E5, 0xFFF9964A, 0xFF32B4E8,
    0xFFE50F9F, 0xFF008040, 0xFF80FF80, 0xFF00FF80, 0xFF80FFFF, 0xFF0080FF, 0xFFFF80C0, 0xFFFF80FF, 0xFF00FFFF,
    0xFF0080C0, 0xFF8080C0, 0xFFFF00FF, 0xFF804040, 0xFF0000A0, 0xFFFF8040, 0xFF008080, 0xFF008000,
};

// An unsigned 32-bit decimal number, nothing else; false otherwise.
bool ParseRangeField(const QString& text, uint32_t& out) {
    // Ten digits is the most a 32-bit value can need; a longer text is refused before any digit is
    // summed.
    if (text.isEmpty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        // The sum is kept in 64 bits, so even "9999999999" cannot overflow before the range check
        // below.
        v = v * 10 + static_cast<uint64_t>(c.unicode() - '0');
    }
    // For example, "4294967295" passes, while "4294967296" exceeds the limit by one and is
    // refused.
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The drive letter of a text ending in "(X:)"; 0 when it does not.
char DriveLetterOfText(const QString& text) {
    // For "Local Disk (C:)" the character at size - 4 is '(' and the one at size - 3 is 'C'. A
    // text shorter than four characters, or one not ending in ":)", gives 0.
    if (text.size() < 4 || !text.endsWith(QStringLiteral(":)")) || text[text.size() - 4] != QLatin1Char('(')) return 0;
    const QChar c = text[text.size() - 3];
    // Only ASCII letters count, and they are upper-cased, so "(d:)" yields 'D'. A digit or a
    // non-ASCII letter gives 0.
    return c.isLetter() && c.unicode() < 128 ? static_cast<char>(c.toUpper().unicode()) : 0;
}

const LogicalDrive* FindDrive(const std::vector<LogicalDrive>& drives, char letter) {
    // Returns the first drive with that letter, or nullptr when no drive has it.
    for (const auto& d : drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

QString DriveFileSystemName(const std::string& fsType) {
    // Maps the kernel's file-system type names to the names the pane shows. Every other type, such
    // as "ext4", is shown exactly as the kernel gives it.
    if (fsType == "ntfs" || fsType == "ntfs3" || fsType == "fuseblk") return QStringLiteral("NTFS");
    if (fsType == "vfat" || fsType == "msdos" || fsType == "fat") return QStringLiteral("FAT");
    if (fsType == "exfat") return QStringLiteral("exFAT");
    return QString::fromStdString(fsType);
}

// Whether the selected source can be read at all: a device of the table, or
// a picked source whose reader is open.
bool PickedSourceOpen() {
    // A non-empty device path counts as readable here; whether the device can actually be opened
    // is checked later, by SourceDeviceProblem.
    return g_SourceIsDiskImage.load() || g_SourceIsVirtualDisk.load() || *SelectedDevicePath() != '\0';
}

// What the user has to click again for a picked source that is closed.
QString PickedSourceRequest() {
    GeometryCacheEntry entry;
    // Looks up the geometry cache entry of the disk number named by g_SourceName. A cache kind of
    // "VMM" asks for the virtual disk item; any other kind, or a failed read, asks for the disk
    // image item.
    const bool virtualDisk = ReadGeometryCacheEntry(DiskNumberOfText(g_SourceName), entry) && entry.kind == u"VMM";
    return virtualDisk ? QStringLiteral("Please select Virtual Disk.") : QStringLiteral("Please select Disk Image.");
}

// Why the selected device cannot be read now ("" when it can): a drive whose
// letter names another device since it was clicked, a disk that is gone, a
// device that may not be read.
QString SourceDeviceProblem() {
    // Image and virtual-disk sources are read through their own readers, so they have no device
    // path to check.
    if (g_SourceIsDiskImage.load() || g_SourceIsVirtualDisk.load()) return {};
    const DeviceError error = CheckSourceDevice(SelectedDevicePath());
    return error == DeviceError::None ? QString() : Q(DeviceErrorText(error, SelectedDevicePath()));
}

}  // namespace

// The double modulo maps negative indexes as well: -1 gives entry 25, and 27 gives entry 1.
quint32 PartitionChartColour(int index) { return kPartitionColours[((index % 26) + 26) % 26]; }

void AddPartitionSlices(CPieChartWnd& chart, int disk, int selected, int firstColour) {
    std::u16string sizeText;
    // Finds the size text of the cache entry whose value name equals the current source name. If
    // several entries match, the last one read wins.
    for (int n = 0; n < kGeometryCacheEntries; ++n)
        if (GeometryCacheValueName(n) == g_SourceName) {
            GeometryCacheEntry entry;
            if (ReadGeometryCacheEntry(n, entry)) sizeText = entry.size;
        }
    // If no entry matches, sizeText stays empty and diskSize is taken from parsing that empty
    // text; every slice then gets the value 0 below.
    const double diskSize = static_cast<double>(ParseUnsigned(sizeText));
    // An out-of-range disk number adds no slices at all, but the size lookup above has already
    // run.
    if (disk < 0 || disk >= kPartitionTableDisks) return;
    const DiskPartitionTable& table = g_DiskPartitionTables[disk];
    // At most kPartitionNameSlots partitions are drawn, whatever count the table reports.
    const uint32_t count = std::min<uint32_t>(table.partitionCount, kPartitionNameSlots);
    for (uint32_t i = 0; i < count; ++i) {
        const PartitionEntry& e = table.entries[i];
        const double bytes = (static_cast<double>(e.endSector) - e.startSector) * g_BytesPerSector.load();
        // Each slice is its partition's percentage of the disk. For example, sectors 2048 to
        // 206848 at 512 bytes give 104857600 bytes, which on a 10^10-byte disk is about 1.05.
        const double value = diskSize > 0 ? bytes * 100 / diskSize : 0;
        // Slice numbers start at 1 while table indexes start at 0. The slice whose index equals
        // selected gets the "Selected" name; with selected = -1, no slice does.
        const QString name = static_cast<int>(i) == selected ? QStringLiteral("Selected Partition %1").arg(i + 1)
                                                             : QStringLiteral("Partition %1").arg(i + 1);
        chart.AddItem(name, name, value, PartitionChartColour(firstColour + static_cast<int>(i)), false);
    }
}

void InstallSourcePage() {
    // Registers a factory that creates this page, so the wizard can build it without naming the
    // class.
    SetSourcePageFactory([] { return std::make_unique<DeletedFilesRecovery>(); });
}

void SetPartitionListFactory(PageFactory f) { PartitionListFactory() = std::move(f); }
void SetDiskImageSettingsFactory(PageFactory f) { DiskImageSettingsFactory() = std::move(f); }

// Turns g_SourceName into the device that later reads will use: either a disk number, or a drive
// path in device-path slot 0.
void BuildDevicePath() {
    // A drive labelled "Disk2Backup" is a drive, not disk 2: only a disk
    // item's own text selects a disk.
    if (IsDiskItemText(g_SourceName)) {
        // A disk item selects its disk number and empties the device-path table; no drive letter
        // remains set.
        g_SelectedDevice = DiskNumberOfText(g_SourceName);
        ResetDevicePathTable();
        g_SourceDriveLetter = 0;
        return;
    }
    const char letter = DriveLetterOfText(Q(g_SourceName));
    g_SourceDriveLetter = letter;
    // Builds a path of the form \\.\C: for drive C. When the text carries no "(X:)" suffix, '?'
    // stands in the letter's place and g_SourceDriveLetter is 0.
    SetDevicePath(0, std::string("\\\\.\\") + (letter ? letter : '?') + ":");
    g_SelectedDevice = 0;
}

QString DeviceSizeText(double bytes) { return AnalysisSizeText(bytes); }

// ---- The page ----

DeletedFilesRecovery::DeletedFilesRecovery(QWidget* parent) : VelmDialog(parent) {
    // The globals are set before OnInitDialog runs, because OnInitDialog needs the menu bar's
    // height and the install folder.
    setObjectName(QStringLiteral("DeletedFilesRecovery"));
    g_InstallFolder = ReadInstallFolder();
    SetHelpOnF1(true);
    SetMinimumPageSize(true);
    SetMenuBar(BuildMenu133(this));
    AddVirtualDiskMenuItem();
    // Every menu action carries its command id in its data; OnCommand dispatches on that id.
    connect(MenuBar(), &QMenuBar::triggered, this, [this](QAction* a) { OnCommand(a->data().toInt()); });
    OnInitDialog();
}

DeletedFilesRecovery::~DeletedFilesRecovery() {
    // Shared pointers are cleared only when they still refer to this page, so a newer page that
    // replaced them stays registered.
    if (g_SourcePage == this) g_SourcePage = nullptr;
    if (g_SourceNextButton == next_) g_SourceNextButton = nullptr;
    EndVirtualSource();
}

QLabel* DeletedFilesRecovery::InfoLine(int id) const {
    // Returns nullptr for an id that is not one of the seven info-line ids.
    for (int i = 0; i < 7; ++i)
        if (kLineIds[i] == id) return lines_[i];
    return nullptr;
}

void DeletedFilesRecovery::OnInitDialog() {
    // The page is not deleted when it closes; whoever owns it keeps it alive across its modal
    // runs.
    setAttribute(Qt::WA_DeleteOnClose, false);
    g_SourcePage = this;
    g_WizardPage = WizardPageKind::SourceSelection;
    const DesktopClass desktop = PlaceOnDesktop();
    // Medium desktops that are tall enough keep the template's sizes.
    if (desktop == DesktopClass::Medium && screen() && screen()->geometry().height() >= 1081) scale_ = {1.0f, 1.0f};
    // On large desktops the chart and its legend are pulled 380 pixels in from the right edge.
    chartIndent_ = desktop == DesktopClass::Large ? 380 : 0;
    const int menuHeight = MenuBar()->sizeHint().height();
    const QRect clientRect(0, 0, width(), height() - menuHeight);

    // Back and Next at the bottom right, the title left of them.
    const BackNextButtons backNext = BuildBackNext(this, clientRect, IdSourceBack, IdSourceNext);
    next_ = backNext.next;
    g_SourceNextButton = next_;
    back_ = backNext.back;
    // OnOK only acts while the Next button has focus; clicking sets that focus first, so a click
    // always passes the check.
    next_->setFocusPolicy(Qt::StrongFocus);
    const int nextH = next_->height();
    connect(next_, &QAbstractButton::clicked, this, [this] {
        next_->setFocus();
        OnOK();
    });
    connect(back_, &QAbstractButton::clicked, this, [this] { OnBack(); });
    auto* title = new QLabel(QStringLiteral("Select Disk/Image from which you want to recover your data"), client());
    SetControlId(title, IdSourceTitle);
    title->setGeometry(20, next_->y(), back_->x() - 30, nextH);
    KeepAtBottomLeftOf(title, back_, 10, clientRect.size());

    // The toolbar row.
    const ToolbarRow toolbar = BuildToolbarRow(this, clientRect, 0);
    for (CHoverButton* b : toolbar.buttons) {
        const int id = ControlIdOf(b);
        // Loading a scan log is offered in every mode except disk-image creation; the menu item is
        // greyed for the same mode below.
        if (id == IdSourceLoadLog) b->EnableButton(g_RecoveryKind.load() != RecoveryKind::DiskImage);
        if (id == IdSourceLoadLog) connect(b, &QAbstractButton::clicked, this, [this] { OnCommand(CmdLoadLog); });
    }
    const QRect firstButton = toolbar.buttons.front()->geometry();

    // The tree: 15 right of the toolbar, a quarter of the width, down to the buttons.
    tree_ = new CFolderTreeCtrl(client());
    SetControlId(tree_, IdDeviceTree);
    tree_->setObjectName(QStringLiteral("DeviceTree"));
    // The tree starts one scaled button height plus 10 below the toolbar, and ends 10 pixels above
    // the Next button.
    const int treeTop = firstButton.y() + static_cast<int>((firstButton.height() + 10) * scale_.sy) + 10;
    tree_->setGeometry(firstButton.x() + 15, treeTop, width() / 4, next_->y() - 10 - treeTop);

    paneX_ = tree_->geometry().right() + 10;
    paneTop_ = firstButton.y() + firstButton.height() + 50;
    // The chart takes half of the height below paneTop_, and never less than 200 pixels. For
    // example, with a client height of 900 and paneTop_ at 110, chartBottom_ is 110 + 395 = 505.
    chartBottom_ = paneTop_ + std::max(200, (clientRect.height() - paneTop_) / 2);

    infoFrame_ = new QGroupBox(client());
    SetControlId(infoFrame_, IdInfoFrame);
    for (int i = 0; i < 7; ++i) {
        lines_[i] = new QLabel(client());
        SetControlId(lines_[i], kLineIds[i]);
        lines_[i]->setObjectName(QStringLiteral("line%1").arg(kLineIds[i]));
    }
    for (int id : {IdInfoLine4, IdInfoLine5, IdInfoLine6}) InfoLine(id)->hide();

    // The range fields of the whole-disk modes.
    rangeFrame_ = new QGroupBox(client());
    SetControlId(rangeFrame_, IdRangeFrame);
    const char* labels[3] = {"Starting Range  :", "Ending Range    :", "File System        :"};
    const int labelIds[3] = {IdStartRangeLabel, IdEndRangeLabel, IdFileSystemLabel};
    for (int i = 0; i < 3; ++i) {
        rangeLabels_[i] = new CLabel(QString::fromLatin1(labels[i]), client());
        SetControlId(rangeLabels_[i], labelIds[i]);
        StyleLabel(*rangeLabels_[i], QStringLiteral("Arial"), 9, scale_.sy);
    }
    startEdit_ = new QLineEdit(client());
    SetControlId(startEdit_, IdStartRangeEdit);
    endEdit_ = new QLineEdit(client());
    SetControlId(endEdit_, IdEndRangeEdit);
    fsCombo_ = new QComboBox(client());
    SetControlId(fsCombo_, IdFileSystemCombo);
    fsCombo_->addItems(
        {QStringLiteral("FAT16"), QStringLiteral("FAT32"), QStringLiteral("NTFS"), QStringLiteral("UNKNOWN")});
    // With no item selected, FillRangeFields or the user has to choose one; OnOK's switch ignores
    // index -1.
    fsCombo_->setCurrentIndex(-1);
    selectRange_ = new QCheckBox(QStringLiteral("Select Range"), client());
    SetControlId(selectRange_, IdSelectRange);
    connect(selectRange_, &QCheckBox::toggled, this, [this] { EnableRangeFields(); });

    g_WindowCaption = g_BaseCaption + ModeCaptionSuffix(g_RecoveryKind.load());
    GrayMenuItems(MenuBar(), {CmdRecoverSelected, CmdSearchData, CmdRenameData, CmdFormattedDataRecovery, CmdSaveLog,
                              CmdRecoveryFilter, CmdLargeIcons, CmdDetails, CmdSmallIcons});
    if (g_RecoveryKind.load() == RecoveryKind::DiskImage) GrayMenuItems(MenuBar(), {CmdLoadLog});

    // The -2 call creates the chart. It has to come before any other Show* call, because all of
    // those use chart_.
    ShowDriveInformation(-2);
    LayoutInformationPane();
    RefreshCaption();
}

QRect DeletedFilesRecovery::ClientArea() const {
    // The client widget gets its size from the page's layout only once the
    // page is shown; the pane is laid out before that.
    return QRect(0, 0, width(), height() - MenuBar()->sizeHint().height());
}

void DeletedFilesRecovery::LayoutInformationPane() {
    const QRect c = ClientArea();
    // A client area larger than 2000 by 1200 gets 18-pixel line text; every smaller one gets
    // 14-pixel text.
    lineFontPixels_ = c.width() > 2000 && c.height() > 1200 ? 18 : 14;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(lineFontPixels_);
    font.setBold(true);
    for (QLabel* l : lines_) l->setFont(font);
    infoFrame_->setGeometry(paneX_, paneTop_, c.width() - 20 - paneX_, next_->y() - 10 - paneTop_);
    const int lineX = paneX_ + 20;
    // All lines start at the same place, just below the chart; ArrangeLines then spreads the shown
    // ones down, row by row.
    for (QLabel* l : lines_) l->setGeometry(lineX, chartBottom_ + 20, c.width() / 2 - 40, LineStep());
    SetLine(IdInfoLine1, QStringLiteral("Physical Disk Number : "));
    SetLine(IdInfoLine2, QStringLiteral("Model : "), true);
    SetLine(IdInfoLine3, QStringLiteral("Media Type : "));
    SetLine(IdInfoLine7, QStringLiteral("Disk Size : "));
    ArrangeLines();

    const bool wholeDisk = g_WholeDiskMode.load() != 0;
    QWidget* rangeControls[] = {rangeFrame_,     selectRange_, rangeLabels_[0], rangeLabels_[1],
                                rangeLabels_[2], startEdit_,   endEdit_,        fsCombo_};
    // The range frame, its labels, fields and checkbox exist all the time, but are only visible in
    // whole-disk mode.
    for (QWidget* w : rangeControls) w->setVisible(wholeDisk);
    if (!wholeDisk) return;
    const bool huge = c.width() > 2000 && c.height() > 1200;
    const int rowH = huge ? 52 : 26, labelW = huge ? 260 : 130, fieldW = huge ? 240 : 120;
    // With normal sizes the frame is 130 + 120 + 30 = 280 pixels wide.
    const int frameW = labelW + fieldW + 30;
    // In a small window the frame moves left rather than off the page.
    const int fx = std::min(lineX + (huge ? 400 : c.width() > 1000 ? 380 : 280), c.width() - 20 - frameW);
    const int fy = chartBottom_ + 10;
    // Four rows (three fields and the checkbox) plus 40 pixels of margin; 144 pixels high with
    // normal sizes.
    rangeFrame_->setGeometry(fx, fy, frameW, rowH * 4 + 40);
    QWidget* fields[3] = {startEdit_, endEdit_, fsCombo_};
    for (int i = 0; i < 3; ++i) {
        rangeLabels_[i]->setGeometry(fx + 10, fy + 15 + i * (rowH + 6), labelW, rowH);
        fields[i]->setGeometry(fx + 15 + labelW, fy + 15 + i * (rowH + 6), fieldW, rowH);
    }
    selectRange_->setGeometry(fx + 10, fy + 15 + 3 * (rowH + 6), labelW + fieldW, rowH);
    // The field enablement has to match the checkbox state, which may already be set when the
    // layout runs again.
    EnableRangeFields();
}

void DeletedFilesRecovery::SetLine(int id, const QString& text, bool secondLineWide) {
    QLabel* l = InfoLine(id);
    if (!l) return;
    l->setText(text);
    // A label's width is estimated as 7 pixels per character in the 14-pixel font and 15 in the
    // larger font. For example, "Disk Size : " (12 characters) needs at least 84 pixels.
    const int perChar = lineFontPixels_ > 14 ? 15 : 7;
    // Word wrap is what makes ArrangeLines give a line more than one row of height.
    l->setWordWrap(secondLineWide);
    // The width only ever grows: a shorter text keeps the width an earlier, longer one needed.
    l->resize(std::max(l->width(), static_cast<int>(text.size()) * perChar), l->height());
}

// The row height grows as the vertical scale shrinks: 25 pixels at sy 1.0 and 31 at sy 0.8. Below
// sy 0.5 it stays at 50.
int DeletedFilesRecovery::LineStep() const { return static_cast<int>(25 / std::max(0.5f, scale_.sy)); }

void DeletedFilesRecovery::ArrangeLines() {
    // The panes show different lines (the drive pane five, the others four):
    // each shown line takes the next row, so that none stands on another.
    int y = chartBottom_ + 20;
    for (QLabel* l : lines_) {
        if (l->isHidden()) continue;
        // A wrapping line, such as the model line, takes as many rows as its text needs at its
        // current width, but never less than one step.
        const int h = l->wordWrap() ? std::max(LineStep(), l->heightForWidth(l->width())) : LineStep();
        l->move(l->x(), y);
        l->resize(l->width(), h);
        y += h;
    }
}

void DeletedFilesRecovery::EnableRangeFields() {
    const bool on = selectRange_->isChecked();
    startEdit_->setEnabled(on);
    endEdit_->setEnabled(on);
    fsCombo_->setEnabled(on);
}

void DeletedFilesRecovery::paintEvent(QPaintEvent* event) {
    VelmDialog::paintEvent(event);
    // The first paint lists the drives and disks; after the paint, so that
    // the page is on the screen while the disks are read.
    if (!treeFilled_) QTimer::singleShot(0, this, [this] { FillTreeOnce(); });
}

void DeletedFilesRecovery::FillTreeOnce() {
    // Each paint that happens before the tree is filled queues another call; this flag turns every
    // call after the first into a no-op.
    if (treeFilled_) return;
    treeFilled_ = true;
    FillTree();
}

void DeletedFilesRecovery::FillTree() {
    tree_->InitRootItems();

    for (const LogicalDrive& d : ListLogicalDrives()) {
        // Drive letters A and B are never listed.
        if (d.letter == 'A' || d.letter == 'B') continue;
        const QString label = QString::fromStdString(d.label);
        // A drive with no label is shown as "Local Disk (X:)". The "(X:)" suffix is what
        // DriveLetterOfText later reads back.
        const QString text = (label.isEmpty() ? QStringLiteral("Local Disk (") : label + QStringLiteral(" (")) +
                             QLatin1Char(d.letter) + QStringLiteral(":)");
        const TreeItemHandle item = tree_->InsertItem(text, 1, tree_->logicalDrivesItem);
        // A Linux user knows the drive by its device and mount point.
        tree_->SetItemToolTip(item, QString::fromStdString(d.kernelName + " on " + d.mountPoint));
    }

    listedDisks_ = 0;
    // When the disk geometry cannot be written, the whole process ends with exit code 0.
    if (!WriteDiskGeometryToRegistry()) ExitProcessNow(0);
    for (int n = 0; n < kGeometryCacheEntries; ++n) {
        GeometryCacheEntry entry;
        if (!ReadGeometryCacheEntry(n, entry)) continue;
        tree_->AddDiskItem(QStringLiteral("Disk%1").arg(n), 1);
        // Before each disk's partitions are scanned, the source state left by the previous disk is
        // cleared.
        ResetDevicePathTable();
        g_SourceEndSector = 0;
        g_SourceDriveLetter = 0;
        // The virtual-disk flag is set only for this disk's scan and is cleared right after, so it
        // never carries over to the next disk or the user's choice.
        g_SourceIsVirtualDisk = entry.kind == u"VMM" ? 1 : 0;
        tree_->ScanPartitions(n, 0, 1);
        g_SourceIsVirtualDisk = 0;
        tree_->Expand(tree_->currentDiskItem);
        ++listedDisks_;
    }
    tree_->Expand(tree_->logicalDrivesItem);
    tree_->Expand(tree_->rootItem);
    tree_->setFocus();
    // The scan leaves a disk item current; selecting the This PC item afterwards starts the page
    // with no device chosen.
    tree_->SelectItem(tree_->thisPcItem);
}

void DeletedFilesRecovery::OnCommand(int command) {
    if (command == CmdLoadLog) {
        OnLoadLog();
        return;
    }
    // Every command other than Load Log goes to the menu handler that the pages share.
    RunSharedMenuCommand(command);
}

void DeletedFilesRecovery::OnLoadLog() {
    // Load Log is ignored in disk-image mode and while partition discovery is running.
    if (g_RecoveryKind.load() == RecoveryKind::DiskImage || CFolderTreeCtrl::DiscoveryRunning()) return;
    if (g_ReplayingScanLog.load()) return;  // a log is being loaded
    // The flag is set before the log dialog opens, so that a second Load Log during the load
    // returns at the check above.
    g_ReplayingScanLog = 1;
    // The log replays on the disk or drive chosen in the tree, as Next would read it.
    const bool selected = IsDiskItemText(g_SourceName) || DriveLetterOfText(Q(g_SourceName)) != 0;
    if (selected) BuildDevicePath();
    // The snapshot holds the page's mode and source as they were before the log changed them.
    const SourceChoiceSnapshot choice;
    if (!LoadScanLog(this, selected)) {
        // On a failed or cancelled load the flag is cleared here; the page's choice stays as it
        // was, since the log never ran.
        g_ReplayingScanLog = 0;
        activateWindow();
        return;
    }
    RunLoggedAnalysis();
    // Back here the page goes on with its own mode and the source it shows,
    // not with the log's.
    choice.Restore();
    RefreshCaption();
}

void DeletedFilesRecovery::RunLoggedAnalysis() {
    g_WindowCaption = g_BaseCaption + ModeCaptionSuffix(g_RecoveryKind.load());
    RunAnalysisPage();
    // A range scan goes on in the partition list, whatever ended the analysis.
    if (g_RangeScan.load()) RunFollowingPage(PartitionListFactory(), QStringLiteral("The partition list"));
    // Modal pages hide this one; it is shown again and claims the source-selection state back.
    show();
    g_WizardPage = WizardPageKind::SourceSelection;
}

// Escape and the close box both go through the exit confirmation instead of closing the page
// directly.
void DeletedFilesRecovery::reject() { ConfirmExit(); }
void DeletedFilesRecovery::closeEvent(QCloseEvent* event) { ExitQuestionOnClose(event); }

void DeletedFilesRecovery::OnBack() {
    // Going back is ignored while partition discovery is running.
    if (CFolderTreeCtrl::DiscoveryRunning()) return;
    g_SourceName.clear();
    g_SourceIsDiskImage = 0;
    // The source name and the image flag are cleared so the previous page starts with no source
    // chosen.
    done(IDCANCEL);
}

void DeletedFilesRecovery::Message(const QString& text) {
    ShowMessage(text);
    // The box has no parent: give the keyboard back to the page.
    activateWindow();
}

// ---- The panes ----

void DeletedFilesRecovery::ShowDriveInformation(int n) {
    // -1 means there is no disk to show and changes nothing; -2 is the one-time creation of the
    // chart during OnInitDialog.
    if (n == -1) return;
    if (n == -2) {
        chart_ = new CPieChartWnd(client());
        const QRect c = ClientArea();
        // The chart begins 40 scaled pixels above paneTop_ and then 40 pixels lower, so with sy =
        // 1 its top lies exactly at paneTop_.
        const int top = paneTop_ - static_cast<int>(40 * scale_.sy) + 20 + 20;
        chart_->Create(QStringLiteral("Drive Information"),
                       QRect(QPoint(paneX_ + 20, top), QPoint(c.width() - 40, chartBottom_)), client(), IdDriveChart);
        chart_->SetBackColor(0xFFFFFF);
        chart_->SetInclination(60);
        chart_->SetThickness(15);
        chart_->SetPanelColor(0xFFA3DDEF);
        chart_->SetLegendBackColor(0xFFA3DDEF);
        for (int id : {IdInfoLine4, IdInfoLine5, IdInfoLine6}) InfoLine(id)->hide();
        return;
    }
    GeometryCacheEntry entry;
    ReadGeometryCacheEntry(n, entry);
    chart_->show();
    SetLine(IdInfoLine1, QStringLiteral("Physical Disk Number : %1").arg(n));
    // The model is kept globally, so that a later scan-log load can compare it with the disk the
    // log names.
    g_SourceDiskModel = entry.model;
    SetLine(IdInfoLine2, QStringLiteral("Model   : ") + Q(entry.model), true);
    SetLine(IdInfoLine3, QStringLiteral("Media Type   : ") + Q(entry.mediaType));
    for (int id : {IdInfoLine4, IdInfoLine5, IdInfoLine6}) InfoLine(id)->hide();
    InfoLine(IdInfoLine7)->show();
    SetLine(IdInfoLine7,
            QStringLiteral("Disk Size  : ") + DeviceSizeText(static_cast<double>(ParseUnsigned(entry.size))));
    ArrangeLines();
    // The range fields follow the disk. comboForAnyName is true, so a disk whose file system is
    // not known shows "UNKNOWN".
    if (g_WholeDiskMode.load()) FillRangeFields(true);
    // BuildDevicePath must run first, because ShowPartitionChart reads the g_SelectedDevice that
    // it sets.
    BuildDevicePath();
    ShowPartitionChart(g_SelectedDevice.load(), -1);
}

void DeletedFilesRecovery::FillRangeFields(bool comboForAnyName) {
    // The fields hold 32-bit sector numbers: a larger one shows as the most
    // they hold, never cut down to its low bits.
    auto field = [](int64_t sector) { return QString::number(std::clamp<int64_t>(sector, 0, UINT32_MAX)); };
    startEdit_->setText(field(g_SourceStartSector.load()));
    endEdit_->setText(field(g_SourceEndSector.load()));
    const FileSystemKind fs = g_SourceFileSystem.Kind();
    // The indexes follow the combo's item order: FAT16, FAT32, NTFS, UNKNOWN.
    int index = fs == FileSystemKind::Ntfs ? 2 : fs == FileSystemKind::Fat32 ? 1 : fs == FileSystemKind::Fat16 ? 0 : -1;
    // Volumes and partitions pass false: an unrecognised file system leaves the combo showing
    // whatever it showed before.
    if (index < 0 && comboForAnyName) index = 3;
    if (index >= 0) fsCombo_->setCurrentIndex(index);
    EnableRangeFields();
}

void DeletedFilesRecovery::ShowPartitionChart(int disk, int selected) {
    chart_->RemoveAllItems();
    // -1 means a whole disk with no partition selected: the device-path table and end sector are
    // reset and the tree's partition scan runs again before the slices are added.
    if (selected == -1) {
        ResetDevicePathTable();
        g_SourceEndSector = 0;
        tree_->ScanPartitions(0, 0, 0);
    }
    AddPartitionSlices(*chart_, disk, selected, 0);
    chart_->SetTransparency(40);
    const int w = chart_->width(), h = chart_->height();
    const float s = scale_.sy;
    // The chart area is scaled by sy from its left edge. The legend is placed to the right of it,
    // shifted further inward by chartIndent_ on large desktops.
    chart_->SetChartRect(QRect(QPoint(20, -10), QPoint(static_cast<int>((w - chartIndent_ - 280) * s), h + 10)));
    // Wide enough for "Selected Partition 26" and its share in this font.
    chart_->SetLegendRect(QRect(QPoint(w - chartIndent_ - 230, 60), QPoint(static_cast<int>((w - 10) * s), h - 20)));
}

void DeletedFilesRecovery::ShowUnknownVolume(const QString& itemText) {
    chart_->RemoveAllItems();
    chart_->show();
    for (int id : {IdInfoLine6, IdInfoLine7}) InfoLine(id)->hide();
    for (int id : {IdInfoLine4, IdInfoLine5}) InfoLine(id)->show();
    // Strips the last four characters, "(C:)", so "Local Disk (C:)" becomes "Local Disk ". A text
    // shorter than four characters leaves an empty name.
    SetLine(IdInfoLine1, QStringLiteral("Volume Name : ") + itemText.left(std::max<qsizetype>(0, itemText.size() - 4)));
    SetLine(IdInfoLine2, QStringLiteral("File System : "), true);
    SetLine(IdInfoLine3, QStringLiteral("Capacity : "));
    SetLine(IdInfoLine4, QStringLiteral("Used Space : "));
    SetLine(IdInfoLine5, QStringLiteral("Free Space : "));
    ArrangeLines();
}

void DeletedFilesRecovery::ShowVolumeInformation(const QString& itemText) {
    // A drive's pane never keeps what another item showed: a drive that is
    // gone shows its name and the captions, one whose space cannot be asked
    // (not mounted where the list said) its file system and sizes of 0.
    // A drive is no disk of a model: a disk shown before it names nothing here.
    g_SourceDiskModel.clear();
    const char letter = DriveLetterOfText(itemText);
    const auto drives = ListLogicalDrives();
    const LogicalDrive* d = letter ? FindDrive(drives, letter) : nullptr;
    // A drive that is no longer listed shows only its name and the empty captions.
    if (!d) return ShowUnknownVolume(itemText);
    uint64_t freeBytes = 0, totalBytes = 0;
    if (d->mountPoint.empty() || !QFileInfo::exists(QString::fromStdString(d->mountPoint)) ||
        !GetFileSystemSpace(d->mountPoint, freeBytes, totalBytes))
        freeBytes = totalBytes = 0;
    const double total = static_cast<double>(totalBytes), freeD = static_cast<double>(freeBytes);
    const double used = total - freeD;
    // The sector size comes from the drive's own device, if it can be opened; otherwise the
    // previous value stays.
    if (auto device = OpenSourceDevice(d->devicePath)) g_BytesPerSector = static_cast<int>(device->LogicalSectorSize());
    chart_->show();
    InfoLine(IdInfoLine6)->hide();
    InfoLine(IdInfoLine7)->hide();
    for (int id : {IdInfoLine4, IdInfoLine5}) InfoLine(id)->show();
    SetLine(IdInfoLine1, QStringLiteral("Volume Name : ") + itemText.left(itemText.size() - 4));
    SetLine(IdInfoLine2, QStringLiteral("File System : ") + DriveFileSystemName(d->fsType), true);
    SetLine(IdInfoLine3, QStringLiteral("Capacity : ") + DeviceSizeText(total));
    SetLine(IdInfoLine4, QStringLiteral("Used Space : ") + DeviceSizeText(used));
    SetLine(IdInfoLine5, QStringLiteral("Free Space : ") + DeviceSizeText(freeD));
    ArrangeLines();
    if (g_WholeDiskMode.load()) FillRangeFields(false);
    // The sizes are kept globally for the pages that follow, including the zeros of a drive whose
    // space was unreadable.
    g_VolumeTotalBytes = total;
    g_VolumeUsedBytes = used;
    g_VolumeFreeBytes = freeD;
    ShowVolumeChart(total, used, freeD);
}

void DeletedFilesRecovery::ShowVolumeChart(double total, double used, double free) {
    chart_->RemoveAllItems();
    if (total > 0) {
        // Shares are whole percents. Used is truncated and then has 1 added; free is only
        // truncated. For example, with a total of 100, used 37.6 gives 38 and free 62.4 gives 62.
        chart_->AddItem(QStringLiteral("Used Space"), QStringLiteral("Used Space"), std::trunc(used * 100 / total) + 1,
                        0xFF6E78FD, false);
        chart_->AddItem(QStringLiteral("Free Space"), QStringLiteral("Free Space"), std::trunc(free * 100 / total),
                        0xFFFF7B32, false);
    }
    chart_->SetTransparency(40);
    const int w = chart_->width(), h = chart_->height();
    const float s = scale_.sy;
    chart_->SetChartRect(QRect(QPoint(20, -10), QPoint(static_cast<int>((w - chartIndent_ - 280) * s), h + 10)));
    chart_->SetLegendRect(QRect(QPoint(w - chartIndent_ - 200, static_cast<int>(150 * s)),
                                QPoint(static_cast<int>((w - 30) * s), static_cast<int>(450 * s))));
}

void DeletedFilesRecovery::ShowPartitionInformation() {
    // A text that names no disk in range is clamped to the first or the last partition table.
    const int d = std::clamp(DiskNumberOfText(g_SourceName), 0, kPartitionTableDisks - 1);
    g_SelectedDevice = d;
    const int p = g_SourcePartitionIndex.load();
    // An out-of-range partition index changes only g_SelectedDevice; the pane and chart keep what
    // they showed before.
    if (p < 0 || p >= kPartitionNameSlots) return;
    const DiskPartitionTable& table = g_DiskPartitionTables[d];
    const PartitionEntry& e = table.entries[p];
    // A partition is chosen without its disk as often as with it: the scan
    // log names the disk it reads, and Load Log compares with this model.
    GeometryCacheEntry disk;
    ReadGeometryCacheEntry(d, disk);
    g_SourceDiskModel = disk.model;
    chart_->show();
    for (int id : {IdInfoLine4, IdInfoLine5, IdInfoLine6}) InfoLine(id)->hide();
    InfoLine(IdInfoLine7)->show();
    SetLine(IdInfoLine1, QStringLiteral("Partition Type   : ") + Q(table.fileSystemNames[p]));
    SetLine(IdInfoLine2, QStringLiteral("Start Sector     : %1").arg(e.startSector), true);
    SetLine(IdInfoLine3, QStringLiteral("End Sector       : %1").arg(e.endSector));
    SetLine(IdInfoLine7,
            QStringLiteral("Partition Size   : ") +
                DeviceSizeText((static_cast<double>(e.endSector) - e.startSector) * g_BytesPerSector.load()));
    ArrangeLines();
    if (g_WholeDiskMode.load()) FillRangeFields(false);
    ShowPartitionChart(d, p);
}

void DeletedFilesRecovery::ShowImageFileTimes(const QString& path) {
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    const QFileInfo info(path);
    auto line = [&](const char* caption, const QDateTime& t) {
        // A missing file or an unknown time leaves only the caption, as in "Created : ".
        if (!info.exists() || !t.isValid()) return QString::fromLatin1(caption) + QStringLiteral(" : ");
        const QDate d = t.date();
        // Qt numbers the days from Monday as 1 to Sunday as 7; % 7 turns Sunday into 0, the first
        // entry of kDays.
        return QString::asprintf("%s : %s, %s %d, %d", caption, kDays[d.dayOfWeek() % 7], kMonths[d.month() - 1],
                                 d.day(), d.year());
    };
    // Where the file system keeps no creation time, the metadata change time is shown in its
    // place.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
    SetLine(IdInfoLine1, line("Created", created));
    SetLine(IdInfoLine2, line("Accessed", info.lastRead()), true);
    SetLine(IdInfoLine3, line("Modified", info.lastModified()));
    for (int id : {IdInfoLine4, IdInfoLine5, IdInfoLine6}) InfoLine(id)->hide();
    ArrangeLines();
    // Image files have no partitions, so the chart is hidden while their times are shown.
    chart_->hide();
}

// ---- Next ----

void DeletedFilesRecovery::OnOK() {
    // Enter in the tree or a field starts nothing: only the Next button does.
    // The page's own focus widget answers this even while the window is not
    // the active one (just after a message box closed, say).
    if (!g_SourceNextButton || focusWidget() != g_SourceNextButton) return;
    if (CFolderTreeCtrl::DiscoveryRunning()) return;
    // Each run starts with the retry decision for bad sectors.
    g_BadSectorDecision = BadSectorRetry;
    const std::u16string& name = g_SourceName;
    // Clicking a tree heading rather than an item below it leaves its text as the source name;
    // each heading gets its own request.
    if (name.empty() || name == u"Logical Drives") return Message(QStringLiteral("Please select Logical Drive."));
    if (name == u"Physical Disks") return Message(QStringLiteral("Please select Physical Disk."));
    if (name == u"Disk Image") return Message(QStringLiteral("Please select Disk Image."));
    if (name == u"Virtual Disk") return Message(QStringLiteral("Please select Virtual Disk."));
    BuildDevicePath();
    // A picked source's number names no device: once its reader is closed
    // (an image set after a run) it has to be clicked again.
    if (!PickedSourceOpen()) return Message(PickedSourceRequest());

    if (!g_WholeDiskMode.load()) {
        const FileSystemKind fs = g_SourceFileSystem.Kind();
        // Outside whole-disk mode the volume must be FAT16, FAT32 or NTFS; any other kind stops
        // here.
        if (fs != FileSystemKind::Fat32 && fs != FileSystemKind::Fat16 && fs != FileSystemKind::Ntfs)
            return Message(QStringLiteral("Select partition type"));
        // An empty range or a reversed one (end sector at or below the start sector) is refused.
        if (g_SourceEndSector.load() <= g_SourceStartSector.load())
            return Message(QStringLiteral("End lSectorNoRead should be bigger than Start lSectorNoRead"));
        if (const QString problem = SourceDeviceProblem(); !problem.isEmpty()) return Message(problem);
        // Scanning with the previous source's layout would list another
        // volume's records: a boot sector that cannot be read stops here.
        if (!ReadVolumeGeometry())
            return Message(
                QStringLiteral("The boot sector of the selected volume could not be read. "
                               "Please select another drive or partition."));
        g_PartitionPass = 0;
        // The range-scan flag is cleared so that RunLoggedAnalysis and RunNextStep do not go on to
        // the partition list.
        g_RangeScan = 0;
        RunNextStep();
        return;
    }

    g_PartitionPass = 0;
    g_SourceDiskNumber = 0;
    // Whole-disk mode always runs as a range scan, starting with the first disk number.
    g_RangeScan = 1;
    uint32_t first = 0, last = 0;
    if (!ParseRangeField(startEdit_->text(), first))
        return Message(QStringLiteral("Start lSectorNoRead is not valid."));
    // The start sector is stored before the end field is parsed, so a bad end field still leaves
    // the new start in place.
    g_SourceStartSector = first;
    if (!ParseRangeField(endEdit_->text(), last)) return Message(QStringLiteral("End lSectorNoRead is not valid."));
    g_SourceEndSector = last;
    // A range past the end would read as endless bad sectors.
    const uint64_t sectors = SourceMediumSectors();
    if (const std::u16string refusal = SourceRangeRefusal(first, last, sectors); !refusal.empty())
        return Message(Q(refusal));
    // A device larger than the fields address cannot be searched or copied to its end.
    if (last == UINT32_MAX && sectors > last)
        Message(QStringLiteral("The range can reach sector %1 at most: the sectors of the device from there up to "
                               "its last sector (%2) are left out.")
                    .arg(last)
                    .arg(sectors - 1));
    // FAT16, FAT32 and NTFS set the file system. UNKNOWN is accepted only in disk-image mode, and
    // no selection (-1) keeps the current file system.
    switch (fsCombo_->currentIndex()) {
        case 0: g_SourceFileSystem = u"FAT16"; break;
        case 1: g_SourceFileSystem = u"FAT32"; break;
        case 2: g_SourceFileSystem = u"NTFS"; break;
        case 3:
            if (!g_DiskImageMode.load()) return Message(QStringLiteral("Select partition type."));
            break;
        default: break;
    }
    if (const QString problem = SourceDeviceProblem(); !problem.isEmpty()) return Message(problem);
    g_PartitionPass = 0;
    RunNextStep();
}

void DeletedFilesRecovery::RunFollowingPage(PageFactory& factory, const QString& what) {
    // Both an empty factory and one that returns no page end in the "not available" message.
    std::unique_ptr<QDialog> page = factory ? factory() : nullptr;
    if (!page) {
        Message(what + QStringLiteral(" is not available in this version."));
        return;
    }
    RunPageModal(page.get(), this);
}

void DeletedFilesRecovery::RunAnalysisPage() {
    std::unique_ptr<QDialog> analysis = MakeAnalysisPage();
    // When MakeAnalysisPage gives no page, a default RecoveryAnalysis is run in its place.
    if (!analysis) analysis = std::make_unique<RecoveryAnalysis>();
    RunPageModal(analysis.get(), this);
}

void DeletedFilesRecovery::RunNextStep() {
    if (g_RecoveryKind.load() == RecoveryKind::DiskImage) {
        // Disk-image mode goes to the image settings page instead of analysing.
        RunFollowingPage(DiskImageSettingsFactory(), QStringLiteral("Create Disk Image"));
    } else {
        RunAnalysisPage();
        // Only partition-data recovery in whole-disk mode goes on to the partition list after the
        // analysis.
        if (g_RecoveryKind.load() == RecoveryKind::PartitionData && g_WholeDiskMode.load())
            RunFollowingPage(PartitionListFactory(), QStringLiteral("The partition list"));
    }
    show();
    g_WizardPage = WizardPageKind::SourceSelection;
    // The image flag is cleared after each run, so PickedSourceOpen asks for the image item to be
    // clicked again before the next run.
    g_SourceIsDiskImage = 0;
}

}  // namespace velm
