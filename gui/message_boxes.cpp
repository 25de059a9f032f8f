/*
 * Builds the program's modal prompt boxes on one shared base. The caller creates each box and sets
 * its text. DoModal then runs OnInitDialog to style the label, refreshes the caption, widens the
 * box to fit the caption and runs the event loop. TextPromptBox adds a picture and a wrapping
 * label, and grows the box downward when the text needs more lines. The message and question boxes
 * add their buttons to it. The bad-sector prompt instead stores the chosen decision in
 * g_BadSectorDecision before it closes with 1.
 */
#include "gui/message_boxes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "gui/app_state.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {
namespace {

constexpr QSize kDefaultButtonSize{80, 26};

// The button's text is also its object name. It keeps the default 80 by 26 size until the caller
// moves or resizes it.
CHoverButton* AddButton(QWidget* client, int id, const QString& text, const QString& face) {
    auto* button = new CHoverButton(client);
    SetControlId(button, id);
    button->setText(text);
    button->setObjectName(text);
    button->resize(kDefaultButtonSize);
    button->LoadThreeFrameBitmap(ResourceFile(face));
    return button;
}

QLabel* AddPicture(QWidget* client, const QString& name) {
    auto* picture = new QLabel(client);
    SetControlId(picture, IdPromptPicture);
    picture->move(15, 20);
    picture->resize(40, 40);
    // LoadPicture resizes the label to the bitmap's size when the file loads; when the file is
    // missing, it clears the label and the 40 by 40 place stays.
    LoadPicture(picture, name);
    return picture;
}

CLabel* AddTextLabel(QWidget* client, int id, const QRect& place) {
    auto* label = new CLabel(client);
    SetControlId(label, id);
    label->setGeometry(place);
    return label;
}

}  // namespace

PromptBox::PromptBox(QWidget* parent) : VelmDialog(parent) { setWindowFlag(Qt::WindowContextHelpButtonHint, false); }

// Order matters: OnInitDialog sets the label's font and text before FitToCaption runs. In a text
// box, FitToCaption's Widen refits that text to the new width.
int PromptBox::DoModal() {
    OnInitDialog();
    RefreshCaption();
    FitToCaption();
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

int CaptionWidth(const QString& caption) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The icon at the left, minimize, maximize and close at the right.
    constexpr int kTitleBarRoom = 130;
    // For example, a caption 200 pixels wide in bold needs a title bar of 330.
    return QFontMetrics(bold).horizontalAdvance(caption) + kTitleBarRoom;
}

void PromptBox::FitToCaption() {
    QScreen* s = screen();
    // Twenty pixels of the screen's width are kept free, and 1260 is assumed without a screen. The
    // box only grows: a caption narrower than the box leaves it as it is.
    const int room = s ? s->availableGeometry().width() - 20 : 1260;
    const int wanted = std::min(CaptionWidth(windowTitle()), room);
    if (wanted > width()) Widen(wanted - width());
}

// The contents move by grow / 2 rounded down, so a grow of 7 shifts them 3 pixels and leaves 4 at
// the right.
void PromptBox::Widen(int grow) {
    for (QWidget* w : client()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        w->move(w->x() + grow / 2, w->y());
    resize(width() + grow, height());
}

void PromptBox::keyPressEvent(QKeyEvent* event) {
    // Enter accepts only where the box allows it. The bad-sector prompt turns this off, and Enter
    // then goes on to VelmDialog's handling.
    if (enterAccepts_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    VelmDialog::keyPressEvent(event);
}

int PromptBox::LabelPointSize(bool scaleOnLargeDesktop) {
    QScreen* s = screen();
    const WinRect desktop = ToWinRect(s ? s->geometry() : QRect(0, 0, 1280, 1024));
    // A large desktop (right edge above 2560 and bottom above 1600) keeps scale 1, unless the
    // caller asks for scaling there as well.
    const bool large = !scaleOnLargeDesktop && desktop.right > 2560 && desktop.bottom > 1600;
    scale_ = ScaleFactorsFor(s ? s->logicalDotsPerInchX() : 96.0, s ? s->logicalDotsPerInchY() : 96.0, large);
    // At 120 dpi the factor is 0.8, and 9 points become int(7.2) = 7. At 96 dpi they stay 9.
    return ScaledPointSize(9, scale_.sy);
}

TextPromptBox::TextPromptBox(QWidget* parent, const QString& picture, const QRect& textPlace) : PromptBox(parent) {
    AddPicture(client(), picture);
    label_ = AddTextLabel(client(), IdMessageText, textPlace);
}

void TextPromptBox::OnInitDialog() {
    label_->SetFontName(QStringLiteral("Arial"))
        .SetFontSize(LabelPointSize(false))
        .SetFontBold(true)
        .SetTransparent(true);
    label_->SetLabelText(text);
    FitToText();
}

void TextPromptBox::Widen(int grow) {
    for (QWidget* w : client()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != label_ && ControlIdOf(w) != IdPromptPicture) w->move(w->x() + grow / 2, w->y());
    label_->resize(label_->width() + grow, label_->height());
    resize(width() + grow, height());
    // A wider label may need fewer lines, but FitToText only grows, so the box keeps its height.
    FitToText();
}

void TextPromptBox::FitToText() {
    // A long text wraps inside its place; one that needs more lines than the
    // place holds makes the box taller, the buttons moving down with it.
    const QFontMetrics metrics(label_->PaintFont());
    // Measured at the label's width with an unbounded height, plus 4 pixels of margin.
    const int needed =
        metrics.boundingRect(QRect(0, 0, label_->width(), 100000), label_->TextFlags(), label_->text()).height() + 4;
    // Never taller than the screen: the rest of a text beyond it stays unseen.
    QScreen* s = screen();
    // What the screen's available height, less 60 pixels, leaves beyond the box's current height;
    // 1024 is assumed without a screen.
    const int room = (s ? s->availableGeometry().height() : 1024) - 60 - height();
    const int grow = std::min(needed - label_->height(), room);
    if (grow <= 0) return;
    for (QWidget* w : client()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->y() >= label_->geometry().bottom()) w->move(w->x(), w->y() + grow);
    label_->resize(label_->width(), label_->height() + grow);
    resize(width(), height() + grow);
}

ViewMsgBox::ViewMsgBox(QWidget* parent)
    : TextPromptBox(parent, QStringLiteral("/Information.bmp"), QRect(70, 20, 239, 81)) {
    // The message box stays above every other window, as a system-modal box.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(340, 160);
    CHoverButton* ok = AddButton(client(), IDOK, QStringLiteral("OK"), QStringLiteral("/ok.bmp"));
    // Centred: (340 - 80) / 2 = 130.
    ok->move((width() - ok->width()) / 2, 115);
    connect(ok, &QAbstractButton::clicked, this, &PromptBox::accept);
    ok->setFocus();
}

ViewQuestionMsg::ViewQuestionMsg(QWidget* parent)
    : TextPromptBox(parent, QStringLiteral("/Question.bmp"), QRect(70, 20, 239, 73)) {
    resize(340, 155);
    CHoverButton* yes = AddButton(client(), IDOK, QStringLiteral("&Yes"), QStringLiteral("/Yes.bmp"));
    CHoverButton* no = AddButton(client(), IDCANCEL, QStringLiteral("&No"), QStringLiteral("/no.bmp"));
    // Yes ends 8 pixels left of the centre and No starts 8 pixels right of it. With width 340 and
    // 80-pixel buttons, Yes stands at 82 and No at 178.
    yes->move(width() / 2 - yes->width() - 8, 110);
    no->move(width() / 2 + 8, 110);
    connect(yes, &QAbstractButton::clicked, this, &PromptBox::accept);
    connect(no, &QAbstractButton::clicked, this, &PromptBox::reject);
    yes->setFocus();
}

int ShowMessage(const QString& text) {
    ViewMsgBox box;
    box.text = text;
    return box.DoModal();
}

void ViewQuestionMsg::MakeNoTheDefault() {
    noIsDefault_ = true;
    if (auto* no = FindControl<QWidget>(client(), IDCANCEL)) no->setFocus();
}

void ViewQuestionMsg::keyPressEvent(QKeyEvent* event) {
    // Checked before the base class, whose Enter would otherwise accept the box as Yes.
    if (noIsDefault_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        reject();
        return;
    }
    TextPromptBox::keyPressEvent(event);
}

bool AskQuestion(const QString& text, bool noIsDefault) {
    ViewQuestionMsg box;
    box.text = text;
    if (noIsDefault) box.MakeNoTheDefault();
    // No, Esc and the close box all give 2, so only Yes yields true.
    return box.DoModal() == IDOK;
}

SectorsBadStatusAction::SectorsBadStatusAction(QWidget* parent) : PromptBox(parent) {
    enterAccepts_ = false;  // only the four buttons answer
    resize(460, 165);
    AddPicture(client(), QStringLiteral("/Information.bmp"));
    label_ = AddTextLabel(client(), IdBadSectorText, QRect(70, 20, 370, 60));
    label_->setText(QString::fromUtf16(kBadSectorPromptText) + QStringLiteral("      "));
    struct Choice {
        int id;
        const char* text;
        const char* face;
        BadSectorDecision value;
    };
    const Choice choices[] = {
        {IdRetry, "&Retry", "/retry.bmp", BadSectorRetry},
        {IdRetryAll, "Retry &All", "/retryall.bmp", BadSectorRetryAll},
        {IdSkip, "&Skip", "/skip.bmp", BadSectorSkip},
        {IdSkipAll, "S&kip All", "/skipall.bmp", BadSectorSkipAll},
    };
    // Buttons are laid out left to right from x 30 with 20-pixel gaps. At the default width of 80
    // they stand at 30, 130, 230 and 330, inside the 460-pixel box.
    int x = 30;
    for (const Choice& c : choices) {
        CHoverButton* button = AddButton(client(), c.id, QString::fromLatin1(c.text), QString::fromLatin1(c.face));
        button->move(x, 110);
        x += button->width() + 20;
        const int value = c.value;
        // The decision is stored before done(IDOK), so it is in place once DoModal has returned 1.
        connect(button, &QAbstractButton::clicked, this, [this, value] {
            g_BadSectorDecision.store(value);
            done(IDOK);
        });
    }
    // The prompt carries no program icon.
    setWindowIcon(QIcon());
}

// Unlike TextPromptBox, this box scales on a large desktop too. It keeps the text set in the
// constructor, and nothing refits the label to that text.
void SectorsBadStatusAction::OnInitDialog() {
    label_->SetFontName(QStringLiteral("Arial"))
        .SetFontSize(LabelPointSize(true))
        .SetFontBold(true)
        .SetTransparent(true);
}

}  // namespace velm
