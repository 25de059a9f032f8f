#pragma once
// Small helpers that drive a result page in the tests.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <functional>

#include "engine/found/result_tree.h"
#include "gui/message_boxes.h"
#include "gui/tree_control.h"
#include "results/file_list.h"
#include "results/result_page.h"
#include "tests/wizard/wizard_fixture.h"

namespace velm::test {

// Runs the event loop until the page's fills have ended.
inline void WaitUntilIdle(ViewDataInControls& page) {
    while (page.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs a result page over the found lists: answers the hint box (outside
// formatted and range scans), runs body on the idle page, then leaves with
// Back answered Yes.
inline void RunPageWith(std::function<void(ViewDataInControls&)> body, bool answerBack = true) {
    DialogScript script;
    auto run = [body, answerBack] {
        ViewDataInControls& page = *g_ResultView;
        WaitUntilIdle(page);
        body(page);
        if (answerBack) page.accept();
    };
    script.Then([run](QDialog*) {
        if (g_FormattedScan.load() || g_RangeScan.load()) QTimer::singleShot(0, g_ResultView, run);
    });
    if (!g_FormattedScan.load() && !g_RangeScan.load())
        script.Then([run](QDialog* hint) {
            FindControl<QAbstractButton>(hint, IDOK)->click();
            QTimer::singleShot(0, g_ResultView, run);
        });
    if (answerBack) script.Click(IDOK);
    RunResultPage(nullptr);
    EXPECT_TRUE(script.Done());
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
