#pragma once
// Driving the program's modal pages from the event loop, as the main-road
// tests do: a script of steps that each wait for their page, and the clicks
// a user makes on buttons, item labels and check boxes.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>

#include <QLineEdit>

#include "gui/message_boxes.h"
#include "gui/page_look.h"
#include "results/result_page.h"
#include "results/target_folder_dialog.h"

namespace velm::test {

// Drives the program's modal pages from the event loop. Each step waits until
// its condition holds and then acts in an event of its own: an action that
// runs a modal page returns only when that page ends, and the steps after it
// go on inside that page's loop.
class PageScript {
public:
    PageScript& Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(what), std::move(ready), std::move(act)});
        return *this;
    }
    // Runs the program with the script watching it. A step that waits beyond
    // the bound fails the test and ends the process: the pages' loops cannot
    // be unwound from here.
    void Run(const std::function<void()>& program) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [this] { Poll(); });
        poll.start(10);
        program();
    }
    bool Done() const { return steps_.empty(); }
    // What a failed wait adds to its message.
    std::function<std::string()> describe;

private:
    static constexpr int kMaxPolls = 12000;  // two minutes of 10 ms polls: generous under the sanitizers
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void Poll() {
        if (steps_.empty()) return;
        if (!steps_.front().ready()) {
            if (++polls_ > kMaxPolls) {
                QWidget* top = QApplication::activeModalWidget();
                ADD_FAILURE() << "still waiting for " << steps_.front().what
                              << "; on top: " << (top ? top->metaObject()->className() : "nothing") << " "
                              << (top ? top->windowTitle().toStdString() : std::string())
                              << (describe ? describe() : "");
                std::fflush(stdout);
                std::abort();
            }
            return;
        }
        if (pending_) return;
        // The step acts in an event of its own; by then another modal box may
        // have come on top (a question the page asks as it fills), so the
        // step's condition is asked again there and the step waits on if it
        // no longer holds.
        pending_ = true;
        QTimer::singleShot(0, qApp, [this] {
            pending_ = false;
            if (steps_.empty() || !steps_.front().ready()) return;
            polls_ = 0;
            std::function<void()> act = std::move(steps_.front().act);
            steps_.pop_front();
            act();
        });
    }
    std::deque<Step> steps_;
    int polls_ = 0;
    bool pending_ = false;
};

// The page that the user can reach now (the topmost modal one).
template <typename Page>
Page* OnTop() {
    return qobject_cast<Page*>(QApplication::activeModalWidget());
}

inline void ClickButton(QWidget* page, int id) {
    auto* button = FindControl<QAbstractButton>(page, id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void ClickLabel(QAbstractItemView& view, const QModelIndex& index) {
    view.scrollTo(index);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
}

inline void ClickCheckBox(QAbstractItemView& view, const QModelIndex& index) {
    view.scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.rect = view.visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = index.data().toString();
    const QRect box = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
}

inline QString PartitionText(int number, const char* fs) {
    return QStringLiteral("Partition - %1 ( %2 )").arg(number).arg(fs);
}

// Once the result page shows the list of folder (which an earlier step
// sets) and is idle: act on the page.
inline void OnFolderList(PageScript& script, const TreeItem& folder, std::function<void(ViewDataInControls&)> act) {
    script.Then(
        "the folder's list",
        [&folder] {
            auto* page = OnTop<ViewDataInControls>();
            return page && page->CurrentItem() == folder && !page->Busy();
        },
        [act = std::move(act)] { act(*OnTop<ViewDataInControls>()); });
}

// Once the result page's ticks have settled: Save, and the ticked items go
// into the target folder out, typed into the target-folder dialog.
inline void SaveTickedInto(PageScript& script, const std::string& out) {
    script.Then(
        "the ticks settled",
        [] {
            auto* page = OnTop<ViewDataInControls>();
            return page && !page->Busy();
        },
        [] { ClickButton(OnTop<ViewDataInControls>()->client(), IdSaveButton); });
    script.Then(
        "the target-folder dialog", [] { return OnTop<DataCopyPath>() != nullptr; },
        [out] {
            DataCopyPath* path = OnTop<DataCopyPath>();
            auto* edit = FindControl<QLineEdit>(path, IdPathEdit);
            ASSERT_NE(edit, nullptr);
            QTest::keyClicks(edit, QString::fromStdString(out));
            ClickButton(path, IDOK);
        });
}

}  // namespace velm::test
