#pragma once
// The window that holds the result page's browser pane. The page only moves,
// shows and hides it and never navigates it, so it is an inert white pane.
#include <QRect>
#include <QString>
#include <QWidget>

namespace velm {

class CExplorer_webbrowse : public QWidget {
    Q_OBJECT
public:
    explicit CExplorer_webbrowse(QWidget* parent = nullptr);
    // Creates the pane in place: its name, visibility, rectangle (parent
    // coordinates), parent and control id. Returns true.
    bool Create(const QString& windowName, bool visible, const QRect& rect, QWidget* parent, int controlId);
    int ControlId() const { return controlId_; }

private:
    int controlId_ = 0;
};

}  // namespace velm
