/*
 * An inert white child pane that Create places, names, shows or hides, keeping the control id it
 * was given.
 */
#include "controls/explorer_webbrowse.h"

#include <QPalette>

namespace velm {

CExplorer_webbrowse::CExplorer_webbrowse(QWidget* parent) : QWidget(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    // Auto-fill paints the white Window colour, which is all the pane ever shows.
    setAutoFillBackground(true);
}

bool CExplorer_webbrowse::Create(const QString& windowName, bool visible, const QRect& rect, QWidget* parent,
                                 int controlId) {
    setParent(parent);
    setObjectName(windowName);
    setGeometry(rect);
    controlId_ = controlId;
    setVisible(visible);
    return true;
}

}  // namespace velm
