// The source page's virtual disk: the chooser behind the "Virtual Disk"
// heading of the device tree and the Data menu's item, and the end of the
// virtual source with the page.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "gui/message_boxes.h"
#include "gui/tree_control.h"
#include "storage/source_state.h"
#include "storage/vdisk/virtual_disk_choice.h"
#include "wizard/source_page.h"
#include "wizard/vpath_dialog.h"

namespace velm {

void DeletedFilesRecovery::ChooseVirtualDisk() {
    if (CFolderTreeCtrl::DiscoveryRunning()) return;
    VPath chooser;
    if (chooser.DoModal() != IDOK) return;
    tree_->AddVirtualDisk();
    activateWindow();
}

void DeletedFilesRecovery::AddVirtualDiskMenuItem() {
    // Beside "&Load Log" in the Data menu.
    QAction* loadLog = MenuAction(MenuBar(), CmdLoadLog);
    auto* data = loadLog ? qobject_cast<QMenu*>(loadLog->parent()) : nullptr;
    if (!data) return;
    auto* item = new QAction(QStringLiteral("&Virtual Disk..."), data);
    item->setData(CmdVirtualDisk);
    const QList<QAction*> actions = data->actions();
    const qsizetype after = actions.indexOf(loadLog);
    data->insertAction(after + 1 < actions.size() ? actions[after + 1] : nullptr, item);
    connect(item, &QAction::triggered, this, [this] { ChooseVirtualDisk(); });
}

void DeletedFilesRecovery::EndVirtualSource() {
    // The disk's entry goes with the page (the next page rebuilds the cache).
    g_SourceIsVirtualDisk = 0;
    CloseVirtualDiskReaders();
}

}  // namespace velm
