#pragma once
// The mouse going over a page's buttons as a user moves it: each button is
// reached from a point away from it, and its painted face is compared with the
// face it showed before the mouse came.
#include <gtest/gtest.h>
#include <QTest>
#include <string>
#include <vector>

#include "controls/hover_button.h"
#include "tests/controls/paint_helpers.h"

namespace velm::test {

struct HoverFaceCase {
    CHoverButton* button;
    bool grayed;
};

// A point of the window that lies on none of its hover buttons.
inline QPoint AwayFromHoverButtons(QWidget* window) {
    for (int y = window->height() - 2; y > 0; y -= 7)
        for (int x = window->width() - 2; x > 0; x -= 7)
            if (!qobject_cast<CHoverButton*>(window->childAt(x, y))) return QPoint(x, y);
    return QPoint(0, 0);
}

// A grayed button keeps its disabled face under the mouse; an enabled one
// lights up, which also shows that the moves reach the page.
inline void ExpectHoverFaces(const std::vector<HoverFaceCase>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const HoverFaceCase& c = cases[i];
        ASSERT_NE(c.button, nullptr) << "button " << i;
        SCOPED_TRACE("button " + std::to_string(i) + " " + c.button->text().toStdString());
        QWidget* window = c.button->window();
        QTest::mouseMove(window, AwayFromHoverButtons(window));
        EXPECT_FALSE(c.button->Hovered());
        EXPECT_EQ(c.button->isEnabled(), !c.grayed);
        EXPECT_EQ(c.button->CurrentFrame(), c.grayed ? 3 : 2);
        const QImage before = Shot(c.button);
        QTest::mouseMove(c.button, QPoint(c.button->width() / 2, c.button->height() / 2));
        QTest::mouseMove(c.button, QPoint(c.button->width() / 2 + 1, c.button->height() / 2));
        if (c.grayed) {
            EXPECT_EQ(c.button->CurrentFrame(), 3);
            EXPECT_TRUE(Shot(c.button) == before) << "a grayed button lit up under the mouse";
        } else {
            EXPECT_EQ(c.button->CurrentFrame(), 1);
            EXPECT_FALSE(Shot(c.button) == before) << "the hover face did not show";
        }
    }
    // The mouse leaves the page where no button is, as it would before the
    // page closes.
    if (!cases.empty() && cases.back().button) {
        QWidget* window = cases.back().button->window();
        QTest::mouseMove(window, AwayFromHoverButtons(window));
    }
}

}  // namespace velm::test
