/*
 * Holds the layout arithmetic of the program's pages: desktop classes, page rectangles, DPI scale
 * factors, toolbar places and minimum-size clamping. It also holds VelmDialog, the white base
 * dialog with a client widget below an optional menu bar. VelmDialog places itself by the
 * desktop's class and keeps its caption in step with g_WindowCaption on show and paint. It opens
 * help on F1 and pins a bottom row of widgets to the client's bottom edge on every resize.
 * RunPageModal runs a page in a nested event loop in place of a starting page. Controls are found
 * through an integer property.
 */
#include "gui/page_look.h"

#include <QAction>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "gui/app_state.h"
#include "gui/help.h"

namespace velm {

// ---- Sizes and places ----

WinRect ToWinRect(const QRect& r) { return WinRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
QRect ToQRect(const WinRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// Large needs both a right edge above 2560 and a bottom above 1600, so a 2560 by 1600 desktop is
// Medium. Any right edge of 1024 or less is Small.
DesktopClass ClassifyDesktop(const WinRect& desktop) {
    if (desktop.right > 2560 && desktop.bottom > 1600) return DesktopClass::Large;
    if (desktop.right > 1024) return DesktopClass::Medium;
    return DesktopClass::Small;
}

WinRect PageRectFor(const WinRect& desktop) {
    const int left = desktop.left + 100, top = desktop.top + 50;
    switch (ClassifyDesktop(desktop)) {
        case DesktopClass::Large: return {left, top, left + 2360, top + 1500};
        case DesktopClass::Medium: return {left, top, left + 1080, top + 668};
        case DesktopClass::Small: break;
    }
    // A small desktop's page is offset by 100 and 50 and sized from the desktop's right and bottom
    // less 100. For 1024 by 768 at the origin this gives left 100, top 50, width 924 and height
    // 668.
    return {left, top, left + std::max(0, desktop.right - 100), top + std::max(0, desktop.bottom - 100)};
}

ScaleFactors ScaleFactorsFor(double dpiX, double dpiY, bool largeDesktop) {
    // Large desktops and non-positive dpi keep 1. Otherwise 96 dpi gives 1 and 120 dpi gives 0.8,
    // so point sizes shrink as dpi grows.
    if (largeDesktop || dpiX <= 0 || dpiY <= 0) return {1.0f, 1.0f};
    return {static_cast<float>(96.0 / dpiX), static_cast<float>(96.0 / dpiY)};
}

// Truncates toward zero: 9 points at 0.8 give 7.
int ScaledPointSize(int points, float scale) { return static_cast<int>(static_cast<float>(points) * scale); }

ToolbarLayout LayoutToolbar(const WinRect& first, const QRect& client, ScaleFactors scale, int count,
                            int secondLineExtra) {
    ToolbarLayout layout;
    // The first button's design place is moved 110 left and 100 up, then scaled. A first button at
    // left 130 and top 120 at scale 1 gives x0 20 and y0 20.
    const int x0 = static_cast<int>(static_cast<float>(first.left - 110) * scale.sx);
    const int y0 = static_cast<int>(static_cast<float>(first.top - 100) * scale.sy);
    const int w = first.Width(), h = first.Height();
    // Every button keeps the first one's size, 8 pixels apart; only the origin is scaled.
    for (int i = 0; i < count; ++i) layout.buttons.emplace_back(x0 + i * (w + 8), y0, w, h);
    const int clientRight = client.x() + client.width();
    // The picture stands a seventh of the client's width plus 200 pixels left of the client's
    // right edge, and 4 pixels above the buttons.
    layout.picture = QPoint(clientRight - client.width() / 7 - 200, y0 - 4);
    layout.firstLineY = y0 + h + 10;
    // The second line takes the first line's y, scales it again by sy and adds the caller's extra.
    layout.secondLineY = static_cast<int>(static_cast<float>(layout.firstLineY) * scale.sy) + secondLineExtra;
    return layout;
}

// The dragged edge gives way. A left-side drag that would leave the page too narrow keeps the
// right edge and moves the left; any other drag keeps the left edge. Height is handled the same
// way with the top edge.
WinRect ClampSizing(SizingEdge edge, WinRect r) {
    const bool leftEdge = edge == SizingEdge::Left || edge == SizingEdge::TopLeft || edge == SizingEdge::BottomLeft;
    const bool topEdge = edge == SizingEdge::Top || edge == SizingEdge::TopLeft || edge == SizingEdge::TopRight;
    if (r.Width() < kMinPageWidth) {
        if (leftEdge)
            r.left = r.right - kMinPageWidth;
        else
            r.right = r.left + kMinPageWidth;
    }
    if (r.Height() < kMinPageHeight) {
        if (topEdge)
            r.top = r.bottom - kMinPageHeight;
        else
            r.bottom = r.top + kMinPageHeight;
    }
    return r;
}

// ---- Dialogs ----

namespace {
std::function<void(QDialog*)>& ShownHook() {
    static std::function<void(QDialog*)> hook;
    return hook;
}
}  // namespace

void SetDialogShownHook(std::function<void(QDialog*)> hook) { ShownHook() = std::move(hook); }

void NotifyDialogShown(QDialog* dialog) {
    // The hook is copied before it runs, so a hook that replaces itself through SetDialogShownHook
    // is not destroyed while it executes.
    if (auto hook = ShownHook()) hook(dialog);
}

VelmDialog::VelmDialog(QWidget* parent) : QDialog(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setWindowIcon(ProgramIcon());
    // Every page's content goes in client_, which fills the layout; SetMenuBar later puts a bar
    // above it through this same layout.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    layout->addWidget(client_, 1);
}

void VelmDialog::SetMenuBar(QMenuBar* bar) {
    menuBar_ = bar;
    // Relies on the dialog's layout still being the QVBoxLayout built in the constructor.
    static_cast<QVBoxLayout*>(layout())->setMenuBar(bar);
}

DesktopClass VelmDialog::PlaceOnDesktop() {
    QScreen* screen = this->screen();
    const WinRect desktop = ToWinRect(screen ? screen->geometry() : QRect(0, 0, 1280, 1024));
    const DesktopClass cls = ClassifyDesktop(desktop);
    largeDesktop_ = cls == DesktopClass::Large;
    scale_ = ScaleFactorsFor(screen ? screen->logicalDotsPerInchX() : 96.0,
                             screen ? screen->logicalDotsPerInchY() : 96.0, largeDesktop_);
    const WinRect page = PageRectFor(desktop);
    // The place is the window's, frame included. Before the window exists
    // move() says so to the window system; once it exists, move() places the
    // frame by margins that the window manager may not have told yet (a
    // window placed as it is shown would stand a title bar's height above
    // the others), so the frame position is given as such.
    placedBeforeWindow_ = !testAttribute(Qt::WA_WState_Created);
    if (!placedBeforeWindow_ && windowHandle())
        windowHandle()->setFramePosition(QPoint(page.left, page.top));
    else
        move(page.left, page.top);
    resize(page.Width(), page.Height());
    return cls;
}

void VelmDialog::SetMinimumPageSize(bool on) {
    setMinimumSize(on ? QSize(kMinPageWidth, kMinPageHeight) : QSize(0, 0));
}

void VelmDialog::KeepAtBottomRight(QWidget* widget, QSize laidOutIn) {
    if (!widget) return;
    // The filter is installed once, with the first anchor, and later anchors share it.
    if (bottomRow_.empty()) client_->installEventFilter(this);
    // Distances are taken from the size the widgets were laid out in. For example, a button at x
    // 900 in a 1000-wide layout keeps 100 pixels to the right edge.
    bottomRow_.push_back({widget, nullptr, laidOutIn.width() - widget->x(), laidOutIn.height() - widget->y(), 0});
}

void VelmDialog::KeepAtBottomLeftOf(QWidget* text, QWidget* rightOfIt, int gap, QSize laidOutIn) {
    if (!text) return;
    if (bottomRow_.empty()) client_->installEventFilter(this);
    // A text keeps its x and its distance from the bottom; its width is recomputed from the widget
    // to its right.
    bottomRow_.push_back({text, rightOfIt, 0, laidOutIn.height() - text->y(), gap});
}

bool VelmDialog::eventFilter(QObject* watched, QEvent* event) {
    // The event is still passed on to the base, so the client's own resize handling is not
    // suppressed.
    if (watched == client_ && event->type() == QEvent::Resize) KeepBottomRow();
    return QDialog::eventFilter(watched, event);
}

void VelmDialog::KeepBottomRow() {
    const int w = client_->width(), h = client_->height();
    // The buttons first: the texts end before them.
    for (const BottomAnchor& a : bottomRow_)
        if (a.widget && !a.rightOfIt) a.widget->move(std::max(0, w - a.fromRight), std::max(0, h - a.fromBottom));
    // The texts run after the buttons have moved, so each ends gap pixels before its neighbour's
    // new x. A width that would be negative becomes 0.
    for (const BottomAnchor& a : bottomRow_) {
        if (!a.widget || !a.rightOfIt) continue;
        const int x = a.widget->x();
        a.widget->setGeometry(x, std::max(0, h - a.fromBottom), std::max(0, a.rightOfIt->x() - a.gap - x),
                              a.widget->height());
    }
}

QString VelmDialog::CaptionText() const { return g_WindowCaption; }

void VelmDialog::RefreshCaption() {
    const QString caption = CaptionText();
    // This runs on every paint, so the title is set only when it differs.
    if (windowTitle() != caption) setWindowTitle(caption);
}

void VelmDialog::showEvent(QShowEvent* event) {
    RefreshCaption();
    QDialog::showEvent(event);
    // The hook sees the dialog after the base showEvent, with its caption already current.
    NotifyDialogShown(this);
}

void VelmDialog::paintEvent(QPaintEvent* event) {
    RefreshCaption();
    QDialog::paintEvent(event);
}

void VelmDialog::keyPressEvent(QKeyEvent* event) {
    // Only a bare F1 opens help, and only where helpOnF1_ is set; every other key goes to QDialog.
    if (helpOnF1_ && event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        ShowHelp();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int RunPageModal(QDialog* page, QWidget* startingPage) {
    QPointer<QWidget> starting = startingPage;
    QPointer<QDialog> guard = page;
    int result = QDialog::Rejected;
    bool finished = false;
    QEventLoop loop;
    // The lambdas write into locals of this frame, and their context is the loop, which lives only
    // as long as this call.
    const auto connection = QObject::connect(page, &QDialog::finished, &loop, [&](int r) {
        result = r;
        finished = true;
        loop.quit();
    });
    // A page that goes away without finishing ends the run too.
    const auto gone = QObject::connect(page, &QObject::destroyed, &loop, [&] {
        finished = true;
        loop.quit();
    });
    if (starting) starting->hide();
    page->setWindowModality(Qt::ApplicationModal);
    page->show();
    // A page that finished or was destroyed during show() would leave exec with nothing to end it,
    // so the loop is skipped then.
    if (!finished) loop.exec(QEventLoop::DialogExec);
    // Disconnected before returning, since the lambdas refer to locals that are about to go.
    QObject::disconnect(connection);
    QObject::disconnect(gone);
    // guard is null when the page was destroyed, so only a surviving page is hidden.
    if (guard && guard->isVisible()) guard->hide();
    // The starting page comes back whether the page finished or vanished, unless it was itself
    // destroyed meanwhile.
    if (starting) starting->show();
    // QDialog::Rejected when the page went away without finishing.
    return result;
}

// ---- Controls ----

void SetControlId(QWidget* widget, int id) { widget->setProperty("controlId", id); }

int ControlIdOf(const QWidget* widget) {
    const QVariant v = widget->property("controlId");
    // A widget without the property reads as 0, so FindControl(parent, 0) matches the first widget
    // that has no id.
    return v.isValid() ? v.toInt() : 0;
}

// Searches all descendants, not only direct children, and returns the first match in findChildren
// order.
QWidget* FindControl(const QWidget* parent, int id) {
    for (QWidget* child : parent->findChildren<QWidget*>())
        if (ControlIdOf(child) == id) return child;
    return nullptr;
}

std::vector<CHoverButton*> BuildToolbar(QWidget* client, const std::vector<ToolbarEntry>& entries,
                                        const ToolbarLayout& layout) {
    std::vector<CHoverButton*> buttons;
    // Stops at the shorter of entries and layout places, so extra entries get no button.
    for (size_t i = 0; i < entries.size() && i < layout.buttons.size(); ++i) {
        const ToolbarEntry& entry = entries[i];
        auto* button = new CHoverButton(client);
        SetControlId(button, entry.id);
        button->setObjectName(QString::fromLatin1(entry.toolTip));
        button->setText(QString::fromLatin1(entry.toolTip));
        button->setGeometry(layout.buttons[i]);
        button->LoadFourFrameBitmap(ResourceFile(QString::fromLatin1(entry.face)));
        button->SetToolTipText(QString::fromLatin1(entry.toolTip), entry.enabled);
        button->EnableButton(entry.enabled);
        buttons.push_back(button);
    }
    return buttons;
}

void LoadPicture(QLabel* picture, const QString& name) {
    QPixmap pixmap;
    // When the bitmap fails to load, the label is left empty at its previous size.
    if (pixmap.load(ResourceFile(name))) {
        picture->setPixmap(pixmap);
        picture->resize(pixmap.size());
    } else {
        picture->clear();
    }
}

void StyleLabel(CLabel& label, const QString& face, int points, float scale, bool bold) {
    label.SetFontName(face).SetFontSize(ScaledPointSize(points, scale)).SetFontBold(bold).SetTransparent(true);
}

QIcon ProgramIcon() { return QIcon(ResourceFile(QStringLiteral("/velm.png"))); }

// ---- The shared menu ----

QMenuBar* BuildMenu133(QWidget* parent) {
    // Each action carries its command number as data, and MenuAction finds it by that value.
    auto* bar = new QMenuBar(parent);
    auto add = [](QMenu* menu, const QString& text, int command) {
        QAction* action = menu->addAction(text);
        action->setData(command);
        return action;
    };
    QMenu* data = bar->addMenu(QStringLiteral("&Data"));
    add(data, QStringLiteral("&Formatted Data Recovery"), CmdFormattedDataRecovery);
    add(data, QStringLiteral("&Recover Selected"), CmdRecoverSelected);
    add(data, QStringLiteral("Recovery F&ilter"), CmdRecoveryFilter);
    data->addSeparator();
    add(data, QStringLiteral("&Save Log"), CmdSaveLog);
    add(data, QStringLiteral("&Load Log"), CmdLoadLog);
    data->addSeparator();
    add(data, QStringLiteral("&Search Data"), CmdSearchData);
    add(data, QStringLiteral("R&ename Data"), CmdRenameData);
    data->addSeparator();
    add(data, QStringLiteral("E&xit"), CmdExit);
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    // The three view entries are checkable, but no action group ties them; checking one is left to
    // the page that owns the bar.
    for (auto [text, command] :
         {std::pair{QStringLiteral("Large I&cons"), CmdLargeIcons}, std::pair{QStringLiteral("&Details"), CmdDetails},
          std::pair{QStringLiteral("&Small Icons"), CmdSmallIcons}})
        add(view, text, command)->setCheckable(true);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add(help, QStringLiteral("&View Help"), CmdViewHelp);
    add(help, QStringLiteral("&About"), CmdAbout);
    return bar;
}

QAction* MenuAction(QMenuBar* bar, int command) {
    // findChildren is recursive, so it reaches the actions inside the bar's menus. Actions without
    // data, such as the menus' own, are skipped, and the first action with the command wins.
    for (QAction* action : bar->findChildren<QAction*>())
        if (action->data().isValid() && action->data().toInt() == command) return action;
    return nullptr;
}

// Commands without an action are skipped, and nothing is enabled again here.
void GrayMenuItems(QMenuBar* bar, const std::vector<int>& commands) {
    for (int command : commands)
        if (QAction* action = MenuAction(bar, command)) action->setEnabled(false);
}

}  // namespace velm
