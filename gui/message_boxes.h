#pragma once
// The program's own message box (text and OK), question box (Yes 1, No 2)
// and the bad-sector prompt. Each is built by its caller without a parent,
// given its text and run with DoModal on the GUI thread; workers reach them
// through the bridge.
#include <QString>

#include "gui/page_look.h"

namespace velm {

class CHoverButton;
class CLabel;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Shared by the three boxes: caption, look, Esc and the close box as 2.
class PromptBox : public VelmDialog {
    Q_OBJECT
public:
    explicit PromptBox(QWidget* parent = nullptr);
    // Runs the box modally: 1 for its OK (or Yes), 2 for cancel.
    int DoModal();
    void accept() override { done(IDOK); }
    void reject() override { done(IDCANCEL); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Sets the scale factors (1 on a desktop larger than 2560 x 1600 unless
    // scaleOnLargeDesktop) and returns the label's point size for 9 points.
    int LabelPointSize(bool scaleOnLargeDesktop);
    virtual void OnInitDialog() {}
    // Before the box shows: as wide as its caption needs in the title bar
    // (the contents move along, centred), within the screen.
    virtual void FitToCaption();
    // Widens the box by grow pixels, moving its contents by half of it.
    virtual void Widen(int grow);
    bool enterAccepts_ = true;
};

// The width a title bar needs for caption: the text in a bold font and room
// for the icon and the window manager's buttons.
int CaptionWidth(const QString& caption);

// A box that shows a text the caller sets: picture, text and its buttons.
class TextPromptBox : public PromptBox {
    Q_OBJECT
public:
    QString text;  // set by the caller before DoModal

protected:
    TextPromptBox(QWidget* parent, const QString& picture, const QRect& textPlace);
    void OnInitDialog() override;
    // The text takes the width gained; the buttons move along, centred.
    void Widen(int grow) override;
    // Taller when the text needs more lines than its place holds.
    void FitToText();
    CLabel* label_;
};

class ViewMsgBox : public TextPromptBox {
    Q_OBJECT
public:
    explicit ViewMsgBox(QWidget* parent = nullptr);
};

class ViewQuestionMsg : public TextPromptBox {
    Q_OBJECT
public:
    explicit ViewQuestionMsg(QWidget* parent = nullptr);
    // No takes the focus and Enter answers No: for a question whose Yes
    // cannot be undone.
    void MakeNoTheDefault();
    bool NoIsDefault() const { return noIsDefault_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool noIsDefault_ = false;
};

// Asks what to do about a sector that could not be read; each button writes
// its BadSectorDecision into g_BadSectorDecision and ends the prompt with 1.
// Esc and the close box end it with 2 and write nothing.
class SectorsBadStatusAction : public PromptBox {
    Q_OBJECT
public:
    explicit SectorsBadStatusAction(QWidget* parent = nullptr);

protected:
    void OnInitDialog() override;

private:
    CLabel* label_;
};

// Control ids of the boxes.
enum PromptControl : int {
    IdMessageText = 1039,
    IdPromptPicture = 1172,
    IdBadSectorText = 1226,
    IdSkipAll = 1300,
    IdSkip = 1301,
    IdRetryAll = 1302,
    IdRetry = 1303,
};

// The message box with text, run modally: 1 for OK, 2 when closed.
int ShowMessage(const QString& text);
// The question box with text, run modally: true for Yes. With noIsDefault, No
// has the focus and Enter answers No.
bool AskQuestion(const QString& text, bool noIsDefault = false);

}  // namespace velm
