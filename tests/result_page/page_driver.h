#pragma once
// Small helpers that drive a result page in the tests.
#include <QCoreApplication>
#include <QString>

#include "engine/result_tree.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "wizard/folder_tree_ctrl.h"

namespace velm::test {

// Runs the event loop until the page's fills have ended.
inline void WaitUntilIdle(ViewDataInControls& page) {
    while (page.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline TreeItem ChildNamed(const ResultTree& tree, TreeItem parent, const QString& name) {
    for (TreeItem child : tree.Children(parent))
        if (QString::fromStdU16String(tree.Text(child)) == name) return child;
    return 0;
}

inline int RowNamed(const FileListModel& model, const QString& name) {
    for (int r = 0; r < model.rowCount(); ++r)
        if (RowName(*model.RowAt(r)) == name) return r;
    return -1;
}

}  // namespace velm::test
