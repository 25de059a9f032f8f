#include "gui/tree_control.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/save/walk.h"
#include "engine/volume/partition_discovery.h"
#include "engine/volume/volume_geometry.h"
#include "gui/app_state.h"
#include "gui/help.h"
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/source_choice.h"
#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/geometry_cache.h"
#include "storage/image_set.h"
#include "storage/source_state.h"

namespace velm {

namespace {

CFolderTreeCtrl::FolderPicker& FolderPickerSlot() {
    static CFolderTreeCtrl::FolderPicker picker;
    return picker;
}
CFolderTreeCtrl::FilesPicker& FilesPickerSlot() {
    static CFolderTreeCtrl::FilesPicker picker;
    return picker;
}

std::atomic<bool> g_DiscoveryRunning{false};

std::u16string U(const QString& s) { return s.toStdU16String(); }

bool EndsWithFirstPiece(const std::u16string& name) {
    static const std::u16string kPiece = Utf8ToUtf16(ImagePieceName(0));
    return name.size() >= kPiece.size() && name.compare(name.size() - kPiece.size(), kPiece.size(), kPiece) == 0;
}

uint64_t CacheSize(const std::u16string& valueName) {
    for (int n = 0; n < kGeometryCacheEntries; ++n)
        if (GeometryCacheValueName(n) == valueName) {
            GeometryCacheEntry e;
            if (!ReadGeometryCacheEntry(n, e)) return 0;
            uint64_t v = 0;
            for (char16_t c : e.size) {
                if (c < u'0' || c > u'9' || v > (1ull << 60)) break;
                v = v * 10 + static_cast<uint64_t>(c - u'0');
            }
            return v;
        }
    return 0;
}

std::u16string CacheMediaType(const std::u16string& valueName) {
    for (int n = 0; n < kGeometryCacheEntries; ++n)
        if (GeometryCacheValueName(n) == valueName) {
            GeometryCacheEntry e;
            ReadGeometryCacheEntry(n, e);
            return e.mediaType;
        }
    return {};
}

// A cache entry whose media type says it is a virtual-disk file.
bool IsVirtualFileEntry(const std::u16string& valueName) {
    return Q(CacheMediaType(valueName)).startsWith(QStringLiteral("Virtual File"));
}

}  // namespace

void CFolderTreeCtrl::SetFolderPicker(FolderPicker picker) { FolderPickerSlot() = std::move(picker); }
void CFolderTreeCtrl::SetFilesPicker(FilesPicker picker) { FilesPickerSlot() = std::move(picker); }

bool CFolderTreeCtrl::DiscoveryRunning() { return g_DiscoveryRunning.load(); }

int CFolderTreeCtrl::ScanPartitions(int disk, uint32_t firstSector, int createItems) {
    if (g_DiscoveryRunning.exchange(true)) return 0;
    struct FoundItem {
        TreeItemHandle handle;
        uint32_t number;
        std::u16string text;
    };
    std::mutex mutex;
    std::vector<FoundItem> found;
    PartitionScanHooks hooks;
    // Discovery runs on a worker: its items get their handles at once and
    // become tree items on this thread when it has ended.
    hooks.addItem = [&](int, uint32_t number, const std::u16string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        const TreeItemHandle handle = nextHandle_++;
        found.push_back({handle, number, text});
        return handle;
    };
    // A disk is read in its own sector size: that of the device its path
    // names, unless the source's own readers serve the scan (a picked image
    // set or virtual disk, whose size the source already holds). The source
    // keeps its size: a scan of disk 0 while another disk is shown (slot 0
    // given back to it) does not change how that disk is read.
    const bool device = !g_SourceIsDiskImage.load() && !g_SourceIsVirtualDisk.load();
    const std::string devicePath = DevicePathOfIndex(disk);
    const int sourceSectorSize = g_BytesPerSector.load();
    std::atomic<int> result{0};
    QEventLoop loop;
    WorkerThread worker;
    worker.Start(
        [&] {
            if (device) g_BytesPerSector = static_cast<int>(DeviceSectorSize(devicePath));
            result = velm::ScanPartitions(disk, firstSector, createItems, &hooks);
        },
        [&] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.Join();
    g_BytesPerSector = sourceSectorSize;
    g_DiscoveryRunning = false;

    const TreeItemHandle parent = g_SourceIsDiskImage.load() && imageSetItem ? imageSetItem : currentDiskItem;
    for (const FoundItem& f : found) {
        InsertItemAs(f.handle, Q(f.text), 1, parent);
        partitionNumbers_[f.handle] = f.number;
    }
    return result.load();
}

TreeItemHandle CFolderTreeCtrl::InsertItemAs(TreeItemHandle handle, const QString& text, int image,
                                             TreeItemHandle parent) {
    const TreeItemHandle next = nextHandle_;
    nextHandle_ = handle;
    InsertItem(text, image, parent);
    nextHandle_ = std::max(next, handle + 1);
    return handle;
}

void CFolderTreeCtrl::SourcePageClick(TreeItemHandle item, TreeHitArea area) {
    const QString text = GetItemText(item);
    if (area == TreeHitArea::Label && text != QStringLiteral("This PC") && !text.isEmpty()) {
        g_SourceName = U(text);
        g_SourcePartitionName.clear();
        g_SourceIsDiskImage = EndsWithFirstPiece(g_SourceName) ? 1 : 0;
        if (text.startsWith(QStringLiteral("Partition"), Qt::CaseInsensitive)) {
            g_SourcePartitionName = U(text);
            g_SourceName = U(GetItemText(GetParentItem(item)));
            g_SourceIsDiskImage = EndsWithFirstPiece(g_SourceName) ? 1 : 0;
        }
    }
    ToggleExpand(item);
    if (item == thisPcItem || area != TreeHitArea::Label) {
        // The root holds no source, and a click beside a label chooses none.
        Expand(item);
        return;
    }
    if (item == virtualDiskItem) {
        SourceVirtualDiskHeading(item, true);
        Expand(item);
        return;
    }
    const QString parentText = GetItemText(GetParentItem(item));
    const bool partition = Q(g_SourcePartitionName).startsWith(QStringLiteral("Partition"), Qt::CaseInsensitive);
    const bool diskImageHeading = g_SourceName == u"Disk Image";
    if (!diskImageHeading && !partition) {
        if (parentText == QStringLiteral("Logical Drives"))
            SourceDriveBranch(item);
        else if (parentText == QStringLiteral("Disk Image") && !imageSetNumbers_.count(item))
            SourceImageFileItem(item);
        else
            SourceDiskBranch(item);
    }
    if (partition) SourcePartitionBranch(item);
    if (text == QStringLiteral("Disk Image") && !PickImageSet(item)) return;
    Expand(item);
}

// A physical disk picked as the source is held by its identity from the
// click on: every later check and read goes to that very device, whatever
// the disk list says by then; and it is read in its own sector size (an
// image set's or a virtual disk's is set as it is picked).
void CFolderTreeCtrl::BindPickedDisk(int number) {
    if (g_SourceIsDiskImage.load() || g_SourceIsVirtualDisk.load() || IsVirtualFileEntry(g_SourceName)) return;
    BindPhysicalDisk(number);
    g_BytesPerSector = static_cast<int>(DeviceSectorSize("\\\\.\\PhysicalDrive" + std::to_string(number)));
}

int CFolderTreeCtrl::DiskNumberOfSource(TreeItemHandle setItem) {
    if (g_SourceIsDiskImage.load()) {
        auto it = imageSetNumbers_.find(setItem);
        if (it == imageSetNumbers_.end()) return -1;
        g_SourceName = GeometryCacheValueName(it->second);
        // The set of this item is the source again, whichever set came last.
        const std::string piece = GetItemText(setItem).toStdString();
        g_DiskImageFolder = ImageSetFolder(piece);
        ImageSetInfo info;
        if (!InspectImageSet(g_DiskImageFolder, info) && !info.refusedFile.empty()) {
            ShowMessage(Q(ImageSetRefusalText(info.refusedFile)));
            g_SourceName.clear();
            return -1;
        }
        g_DiskImageSplit = info.split ? 1 : 0;
        g_BytesPerSector = static_cast<int>(info.bytesPerSector);
        return it->second;
    }
    return std::min(DiskNumberOfText(g_SourceName), kGeometryCacheEntries - 1);
}

void CFolderTreeCtrl::ClearSourceRange() {
    g_SourceIsVirtualDisk = 0;
    g_SourceFileSystem.clear();
    g_SourceStartSector = 0;
    g_SourceEndSector = 0;
    g_SourcePartitionIndex = -1;
}

void CFolderTreeCtrl::SourceDiskBranch(TreeItemHandle item) {
    ClearSourceRange();
    if (item == rootItem || item == logicalDrivesItem) return;
    const int number = DiskNumberOfSource(item);
    if (number < 0) return;
    if (!ChooseVirtualSource(IsVirtualFileEntry(g_SourceName))) return;
    BindPickedDisk(number);
    g_SourceEndSector = static_cast<int64_t>(CacheSize(g_SourceName) / SourceSectorSize());
    // An image of a disk is the whole disk from its first sector, so that it
    // holds the partition table and a copy onto a disk lands where it was.
    g_SourceStartSector = g_RecoveryKind.load() == RecoveryKind::DiskImage ? 0 : 63;
    g_SourceFileSystem = u"UNKNOWN";
    if (g_SourcePage) g_SourcePage->ShowDriveInformation(number);
    FocusAndSelect(item);
}

void CFolderTreeCtrl::SourceDriveBranch(TreeItemHandle item) {
    ChooseVirtualSource(false);
    const QString text = GetItemText(item);
    const QChar letter = text.size() >= 4 ? text[text.size() - 3] : QChar();
    const char x = letter.isLetter() && letter.unicode() < 128 ? static_cast<char>(letter.toUpper().unicode()) : '?';
    g_SourceDriveLetter = x;
    // The letter names the device it names now until the next click, whatever
    // the mount table hands it meanwhile.
    BindLogicalDrive(x);
    SetDevicePath(0, std::string("\\\\.\\") + x + ":");
    g_BytesPerSector = static_cast<int>(DeviceSectorSize(g_DevicePathTable[0]));
    g_SelectedDevice = 0;
    g_SourceEndSector = 0;
    const int found = ScanPartitions(0, 0, 0);
    const DiskPartitionTable& slot = g_DiskPartitionTables[0];
    if (found && slot.partitionCount > 0) {
        g_SourceStartSector = slot.entries[0].startSector;
        g_SourceEndSector = slot.entries[0].endSector;
        g_SourceFileSystem = slot.fileSystemNames[0];
    } else {
        // Nothing recognised on the drive: no range and no file system, so
        // that Next asks for a partition type instead of reading old values.
        g_SourceStartSector = 0;
        g_SourceEndSector = 0;
        g_SourceFileSystem.clear();
    }
    if (g_SourcePage) g_SourcePage->ShowVolumeInformation(Q(g_SourceName));
    FocusAndSelect(item);
}

void CFolderTreeCtrl::SourcePartitionBranch(TreeItemHandle item) {
    if (!ChooseVirtualSource(IsVirtualFileEntry(g_SourceName))) return;
    g_SourceIsDiskImage = EndsWithFirstPiece(g_SourceName) ? 1 : 0;
    const int n = DiskNumberOfSource(GetParentItem(item));
    if (n < 0) return;
    BindPickedDisk(n);
    // Discovery numbers the partitions it records; the item keeps its number.
    auto known = partitionNumbers_.find(item);
    if (known == partitionNumbers_.end()) return;
    const uint32_t number = known->second;
    ResetDevicePathTable();
    g_SourceEndSector = 0;
    ScanPartitions(n, 0, 0);
    DiskPartitionTable& table = g_DiskPartitionTables[n];
    const uint32_t count = std::min<uint32_t>(table.partitionCount, kPartitionNameSlots);
    for (uint32_t j = 0; j < count; ++j) {
        if (table.entries[j].index != number) continue;
        table.entries[j].treeItem = item;
        g_SelectedDevice = n;
        g_SourceDiskNumber = n;
        g_SourceStartSector = table.entries[j].startSector;
        g_SourceEndSector = table.entries[j].endSector;
        g_SourcePartitionIndex = static_cast<int>(j);
        g_SourceFileSystem = table.fileSystemNames[j];
        if (g_SourcePage) g_SourcePage->ShowPartitionInformation();
        FocusAndSelect(item);
        return;
    }
}

void CFolderTreeCtrl::SourceImageFileItem(TreeItemHandle item) {
    // A file added with the arrow keys' dialog: a set's first piece becomes
    // a set like one picked by its folder; any other file only shows its times.
    const QString path = GetItemText(item);
    g_SourceIsDiskImage = 0;
    ChooseVirtualSource(false);
    if (EndsWithFirstPiece(U(path))) {
        RegisterImageSet(item, path);
        return;
    }
    g_SourceName.clear();
    if (g_SourcePage) g_SourcePage->ShowImageFileTimes(path);
    FocusAndSelect(item);
}

bool CFolderTreeCtrl::PickImageSet(TreeItemHandle item) {
    QString folder;
    if (FolderPickerSlot())
        folder = FolderPickerSlot()(this);
    else
        folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder of Image File"), QString(),
                                                   QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        FocusAndSelect(rootItem);
        g_SourceName.clear();
        return true;
    }
    const QString setPath = QString::fromStdString(ImagePiecePath(folder.toStdString(), 0));
    imageSetItem = InsertItem(setPath, 1, diskImageItem);
    return RegisterImageSet(imageSetItem, setPath);
}

bool CFolderTreeCtrl::RegisterImageSet(TreeItemHandle setItem, const QString& setPath) {
    ChooseVirtualSource(false);
    imageSetItem = setItem;
    g_SourceIsDiskImage = 1;
    g_BytesPerSector = 512;
    g_DiskImageFolder = ImageSetFolder(setPath.toStdString());
    g_BytesPerSector = static_cast<int>(ReadImageSetSectorSize(g_DiskImageFolder));
    ImageSetInfo info;
    if (!QFileInfo::exists(setPath) || !InspectImageSet(g_DiskImageFolder, info)) {
        FocusAndSelect(rootItem);
        ShowMessage(info.refusedFile.empty() ? QStringLiteral("Image path not found. Please specify image path.")
                                             : Q(ImageSetRefusalText(info.refusedFile)));
        g_SourceName.clear();
        return false;
    }
    g_DiskImageSplit = info.split ? 1 : 0;
    int k = -1;
    auto known = imageSetNumbers_.find(setItem);
    if (known != imageSetNumbers_.end()) k = known->second;
    if (k < 0) k = FreePickedSourceEntry();
    if (k < 0) {
        ShowMessage(QStringLiteral("No more disk images can be added. Please go back and select the source again."));
        g_SourceName.clear();
        return false;
    }
    imageSetNumbers_[setItem] = k;
    const std::u16string name = GeometryCacheValueName(k);
    g_SourceName = name;
    const uint32_t bps = SourceSectorSize();
    GeometryCacheEntry entry;
    entry.kind = u"Image";
    entry.cylinder = U(QString::number(info.totalBytes / bps / 16065));
    entry.head = u"255";
    entry.sectorsPerTrack = u"63";
    entry.bytesPerSector = U(QString::number(bps));
    entry.mediaType = u"Image";
    entry.model = u"Disk Image";
    entry.size = U(QString::number(info.totalBytes));
    WriteGeometryCacheEntry(k, entry);
    ResetDevicePathTable();
    g_SourceEndSector = 0;
    g_SourceDriveLetter = 0;
    // A set picked again gets its partitions afresh.
    while (TreeItemHandle child = GetChildItem(setItem)) DeleteItem(child);
    ScanPartitions(k, 0, 1);
    Expand(setItem);
    return true;
}

void CFolderTreeCtrl::PickImageFiles() {
    for (;;) {
        QStringList files;
        if (FilesPickerSlot())
            files = FilesPickerSlot()(g_SourcePage ? g_SourcePage->PickerParent() : this);
        else
            files = QFileDialog::getOpenFileNames(g_SourcePage ? g_SourcePage->PickerParent() : this, QString(),
                                                  QString(), QStringLiteral("*.dmg"));
        const TreeItemHandle first = GetChildItem(diskImageItem);
        if (first && GetItemText(first).isEmpty()) DeleteItem(first);
        if (files.isEmpty()) return;
        bool again = false;
        for (const QString& path : files) {
            bool exists = false;
            for (TreeItemHandle c = GetChildItem(diskImageItem); c; c = GetNextSiblingItem(c))
                if (GetItemText(c) == path) exists = true;
            if (exists) {
                Bridge().Ask(Prompt{PromptKind::SystemMessage,
                                    u"Choose different file, This image file already exists.",
                                    g_AppTitle.toStdU16String()});
                again = true;
                break;
            }
            InsertItem(path, 2, diskImageItem);
            if (g_SourcePage) g_SourcePage->ShowImageFileTimes(path);
        }
        if (!again) return;
    }
}

bool CFolderTreeCtrl::OnSourcePageArrowKey(int key) {
    if (TreeBusy() || DiscoveryRunning()) return true;
    const TreeItemHandle selected = GetSelectedItem();
    const TreeItemHandle target = key == Qt::Key_Down ? GetNextVisibleItem(selected) : GetPrevVisibleItem(selected);
    if (!target) return false;
    const QString text = GetItemText(target);
    if (text == QStringLiteral("This PC")) return false;
    if (target == diskImageItem) {
        PickImageFiles();
        return false;
    }
    if (target == virtualDiskItem) {
        // Passing over the heading opens no chooser.
        g_SourceName = U(text);
        g_SourcePartitionName.clear();
        clickedItem = target;
        SourceVirtualDiskHeading(target, false);
        return true;
    }
    // The item that becomes current is chosen as a click on its label
    // chooses it, so that the source, its range and its file system always
    // belong to the item that is shown.
    SelectItem(target);
    clickedItem = target;
    pathText = ItemPathText(target).mid(8);
    const bool expanded = IsExpanded(target);
    SourcePageClick(target, TreeHitArea::Label);
    Expand(target, expanded || IsExpanded(target));
    return true;
}

}  // namespace velm
