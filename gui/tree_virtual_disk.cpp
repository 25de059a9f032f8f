// The device tree's virtual disk: the "Virtual Disk" heading at the top of
// "This PC", the entry of the disk that the chooser opened, and the switch
// of the source between that disk's readers and every other source.
#include "gui/message_boxes.h"
#include "gui/qt_text.h"
#include "gui/source_choice.h"
#include "gui/tree_control.h"
#include "storage/geometry_cache.h"
#include "storage/source_state.h"
#include "storage/vdisk/virtual_disk_choice.h"

namespace velm {

void CFolderTreeCtrl::SourceVirtualDiskHeading(TreeItemHandle item, bool runChooser) {
    // Like the other headings it chooses no source of its own.
    ClearSourceRange();
    FocusAndSelect(item);
    if (runChooser && g_SourcePage) g_SourcePage->ChooseVirtualDisk();
}

bool CFolderTreeCtrl::ChooseVirtualSource(bool isVirtual) {
    g_SourceIsVirtualDisk = 0;
    if (!isVirtual) {
        CloseVirtualDiskReaders();
        return true;
    }
    if (!VirtualDiskIsOpen()) {
        const std::u16string refusal = OpenVirtualDisk(g_VirtualDiskPath);
        if (!refusal.empty()) {
            ShowMessage(Q(refusal));
            g_SourceName.clear();
            return false;
        }
    }
    // A virtual disk always has 512-byte sectors.
    g_BytesPerSector = 512;
    g_SourceIsVirtualDisk = 1;
    return true;
}

void CFolderTreeCtrl::AddVirtualDisk() {
    if (!virtualDiskItem || !VirtualDiskIsOpen()) return;
    if (virtualDiskNumber_ < 0) virtualDiskNumber_ = FreePickedSourceEntry();
    if (virtualDiskNumber_ < 0) {
        ShowMessage(QStringLiteral("No more disks can be added. Please go back and select the source again."));
        g_SourceName.clear();
        return;
    }
    const int number = virtualDiskNumber_;
    WriteGeometryCacheEntry(number, VirtualDiskCacheEntry(g_VirtualDiskType.load()));
    const QString name = Q(GeometryCacheValueName(number));
    if (!virtualDiskEntry) virtualDiskEntry = InsertItem(name, 1, virtualDiskItem);
    // The entry shows the disk that is open now: the partitions of an
    // earlier one go.
    while (TreeItemHandle child = GetChildItem(virtualDiskEntry)) DeleteItem(child);
    SetItemToolTip(virtualDiskEntry, QString::fromStdString(g_VirtualDiskPath));

    g_SourceIsDiskImage = 0;
    g_SourceIsVirtualDisk = 1;
    g_BytesPerSector = 512;
    ResetDevicePathTable();
    g_SourceEndSector = 0;
    g_SourceDriveLetter = 0;
    const TreeItemHandle lastDisk = currentDiskItem;
    currentDiskItem = virtualDiskEntry;
    ScanPartitions(number, 0, 1);
    currentDiskItem = lastDisk;
    Expand(virtualDiskItem);
    Expand(virtualDiskEntry);

    // The disk becomes the source as a click on its entry makes it.
    clickedItem = virtualDiskEntry;
    g_SourceName = name.toStdU16String();
    g_SourcePartitionName.clear();
    SourceDiskBranch(virtualDiskEntry);
}

}  // namespace velm
