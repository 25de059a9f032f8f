#pragma once
// What every dialog of the program shares: white pages with black texts,
// bitmap faces from the resource folder, sizes and places computed from the
// desktop, fonts scaled by the screen's DPI, the toolbar row, the shared menu,
// the caption from g_WindowCaption, and running a page modally while the page
// that started it hides.
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <functional>
#include <vector>

class QLabel;
class QMenuBar;
class QAction;

namespace velm {

class CHoverButton;
class CLabel;

// ---- Sizes and places (pure rules) ----

enum class DesktopClass { Small, Medium, Large };

// A rectangle as the window system reports it: right and bottom exclusive.
struct WinRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const WinRect&) const = default;
};
WinRect ToWinRect(const QRect& r);
QRect ToQRect(const WinRect& r);

// Large: right > 2560 and bottom > 1600; medium: otherwise right > 1024.
DesktopClass ClassifyDesktop(const WinRect& desktop);
// Where a wizard page goes: 100 right and 50 down from the desktop's corner,
// 2360 x 1500 (large), 1080 x 668 (medium) or the desktop less 100 (small).
WinRect PageRectFor(const WinRect& desktop);

struct ScaleFactors {
    float sx = 1.0f;
    float sy = 1.0f;
};
// 96 / DPI in each direction; 1 on the large desktop.
ScaleFactors ScaleFactorsFor(double dpiX, double dpiY, bool largeDesktop);
// A point size times a scale factor, truncated.
int ScaledPointSize(int points, float scale);

struct ToolbarLayout {
    std::vector<QRect> buttons;  // left to right, 8 pixels apart
    QPoint picture;              // the 10 x 10 picture of the row
    int firstLineY = 0;
    int secondLineY = 0;
};
// The toolbar row from the first button's template rectangle (screen
// coordinates), the page's client rectangle, the scale factors and the
// page's large-desktop extra for the second line.
ToolbarLayout LayoutToolbar(const WinRect& firstButtonScreen, const QRect& client, ScaleFactors scale, int count,
                            int secondLineExtra);

enum class SizingEdge { Left, Right, Top, TopLeft, TopRight, Bottom, BottomLeft, BottomRight };
inline constexpr int kMinPageWidth = 280;
inline constexpr int kMinPageHeight = 250;
// Keeps a page being resized at 280 x 250 or more, holding the far edge.
WinRect ClampSizing(SizingEdge edge, WinRect proposed);

// The rule the template follows for the window frame around a page's client
// area (a caption and a menu above it, a thin border around it), so that a
// control's template place can be stated in screen coordinates.
inline constexpr QPoint kTemplateClientOffset{3, 46};

// ---- Dialogs ----

// A dialog of the program: white page, black texts, the program's icon, the
// caption from g_WindowCaption at every show and paint, and (when asked for)
// F1 opening the help. Children are placed in client(), the area below the
// dialog's menu bar.
class VelmDialog : public QDialog {
    Q_OBJECT
public:
    explicit VelmDialog(QWidget* parent = nullptr);
    QWidget* client() const { return client_; }
    // Gives the page a menu bar above its client area.
    void SetMenuBar(QMenuBar* bar);
    QMenuBar* MenuBar() const { return menuBar_; }
    // Sizes and places the page from the desktop; returns its desktop class.
    DesktopClass PlaceOnDesktop();
    // Whether the last PlaceOnDesktop came before the page's window existed
    // (as it should: the window system then places its frame there).
    bool PlacedBeforeItsWindow() const { return placedBeforeWindow_; }
    ScaleFactors Scale() const { return scale_; }
    bool LargeDesktop() const { return largeDesktop_; }
    void SetHelpOnF1(bool on) { helpOnF1_ = on; }
    void SetMinimumPageSize(bool on);
    // The page's bottom row stays inside it when the page is made smaller:
    // widget keeps its distance from the bottom-right corner of a client area
    // of size laidOutIn (the size the page was laid out for), and a text of
    // the row keeps its distance from the bottom and ends gap pixels before
    // the widget right of it. The rest of the page keeps its places.
    void KeepAtBottomRight(QWidget* widget, QSize laidOutIn);
    void KeepAtBottomLeftOf(QWidget* text, QWidget* rightOfIt, int gap, QSize laidOutIn);
    // The caption every paint sets; the main dialog resets it first.
    virtual QString CaptionText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void RefreshCaption();

    ScaleFactors scale_;
    bool largeDesktop_ = false;

private:
    void KeepBottomRow();
    struct BottomAnchor {
        QPointer<QWidget> widget;
        QPointer<QWidget> rightOfIt;  // for a text: the widget its right edge keeps clear of
        int fromRight = 0, fromBottom = 0, gap = 0;
    };
    QWidget* client_;
    QMenuBar* menuBar_ = nullptr;
    bool helpOnF1_ = false;
    bool placedBeforeWindow_ = false;
    std::vector<BottomAnchor> bottomRow_;
};

// Runs page modally and returns its result. The starting page (may be null)
// hides while page runs and shows again when it ends. Unlike QDialog::exec(),
// the loop belongs to this call, so a page that hides while it starts a
// further page keeps running.
int RunPageModal(QDialog* page, QWidget* startingPage);

// Called with every dialog of the program as it is shown (tests answer
// dialogs through it); null removes it.
void SetDialogShownHook(std::function<void(QDialog*)> hook);
void NotifyDialogShown(QDialog* dialog);

// ---- Controls ----

// Control ids as the dialog templates number them.
void SetControlId(QWidget* widget, int id);
int ControlIdOf(const QWidget* widget);
QWidget* FindControl(const QWidget* parent, int id);
template <typename T>
T* FindControl(const QWidget* parent, int id) {
    return qobject_cast<T*>(FindControl(parent, id));
}

// One button of a page's toolbar row: its id, four-frame face, tooltip and
// whether it starts enabled (an enabled button's tooltip is active).
struct ToolbarEntry {
    int id;
    const char* face;
    const char* toolTip;
    bool enabled;
};
// Builds the toolbar row in the layout's places, left to right; returns the
// buttons in the same order.
std::vector<CHoverButton*> BuildToolbar(QWidget* client, const std::vector<ToolbarEntry>& entries,
                                        const ToolbarLayout& layout);

// Loads a bitmap of the resource folder into a picture static; a missing
// file leaves the picture empty.
void LoadPicture(QLabel* picture, const QString& name);
// Sets the label's face, scaled size, bold and transparent.
void StyleLabel(CLabel& label, const QString& face, int points, float scale, bool bold = true);

// The program's icon.
QIcon ProgramIcon();

// ---- The shared menu ----

enum MenuCommand : int {
    CmdFormattedDataRecovery = 32774,
    CmdExit = 32775,
    CmdSaveLog = 32776,
    CmdLoadLog = 32777,
    CmdRecoveryFilter = 32782,
    CmdLargeIcons = 32783,
    CmdViewHelp = 32784,
    CmdAbout = 32785,
    CmdRecoverSelected = 32790,
    CmdSearchData = 32791,
    CmdRenameData = 32793,
    CmdSmallIcons = 59408,
    CmdDetails = 59411,
};
// The wizard pages' menu bar ("&Data", "&View", "&Help").
QMenuBar* BuildMenu133(QWidget* parent);
QAction* MenuAction(QMenuBar* bar, int command);
// Grays the menu items with these commands.
void GrayMenuItems(QMenuBar* bar, const std::vector<int>& commands);

}  // namespace velm
