/*
 * Builds the save engine's two prompts as PromptBox dialogs, each with a picture, a styled prompt
 * text and a row of three face buttons, and registers them with the GUI bridge. A button's click
 * stores its answer in decision and ends the dialog with IDOK. Each handler installed on the
 * bridge builds a box, runs it modally and returns decision. The replace prompt picks between the
 * clicked button's single answer and its "for all" answer by reading its check box at the moment
 * of the click.
 */
#include "results/saving_prompts.h"

#include <QCheckBox>
#include <QLabel>

#include "controls/hover_button.h"
#include "controls/label.h"
#include "engine/save/state.h"
#include "gui/app_state.h"
#include "gui/face_button.h"
#include "gui/gui_bridge.h"

namespace velm {
namespace {

// The text sits at x 70, to the right of the 40-pixel picture that AddPromptPicture puts at x 15.
// Both prompts use this layout.
CLabel* AddPromptText(QWidget* client, const char16_t* text) {
    auto* label = new CLabel(client);
    SetControlId(label, IdSavingPromptText);
    label->setGeometry(70, 20, 300, 60);
    label->setText(QString::fromUtf16(text));
    return label;
}

QLabel* AddPromptPicture(QWidget* client, int id, const QString& name) {
    auto* picture = new QLabel(client);
    SetControlId(picture, id);
    picture->setGeometry(15, 20, 40, 40);
    LoadPicture(picture, name);
    return picture;
}

// Sets Arial bold at the given point size over a transparent background. Both prompts call it from
// OnInitDialog with LabelPointSize(true).
void StylePromptText(PromptBox& box, CLabel& label, int points) {
    label.SetFontName(QStringLiteral("Arial")).SetFontSize(points).SetFontBold(true).SetTransparent(true);
}

}  // namespace

// decision starts as SkipThis, so a box that ends without Answer being called reads as a skip.
FileReplaceOptions::FileReplaceOptions(QWidget* parent) : PromptBox(parent), decision(SkipThis) {
    enterAccepts_ = false;  // only the three buttons answer
    resize(400, 170);
    AddPromptPicture(client(), 1172, QStringLiteral("/Question.bmp"));
    label_ = AddPromptText(client(), kReplacePromptText);
    forAll_ = new QCheckBox(QStringLiteral("Do this for all related items"), client());
    SetControlId(forAll_, IdReplaceForAll);
    forAll_->setGeometry(70, 85, 300, 20);
    struct Choice {
        int id;
        const char* text;
        const char* face;
        int one, all;
    };
    // Each choice carries two answers: one for this item and one for all related items. For
    // example, Skip clicked with the box ticked gives SkipAll.
    const Choice choices[] = {{IdReplaceYes, "&Yes", "/yes.bmp", ReplaceThis, ReplaceAll},
                              {IdReplaceSkip, "&Skip", "/skip.bmp", SkipThis, SkipAll},
                              {IdReplaceRename, "&Rename", "/rename.bmp", RenameThis, RenameAll}};
    // The buttons are 80 wide at x 50, 160 and 270, with 30 pixels between them.
    int x = 50;
    for (const Choice& c : choices) {
        CHoverButton* b = AddFaceButton(client(), c.id, QString::fromLatin1(c.text), QString::fromLatin1(c.face),
                                        QRect(x, 120, 80, 26));
        x += 110;
        // The answers are copied into locals so the lambda keeps their values and not a reference
        // into the choices array, which is gone once the constructor returns.
        const int one = c.one, all = c.all;
        connect(b, &QAbstractButton::clicked, this, [this, one, all] { Answer(one, all); });
    }
}

void FileReplaceOptions::OnInitDialog() {
    // The tick is cleared each time the dialog opens, so a reused box never starts with "for all"
    // already chosen.
    forAll_->setChecked(false);
    StylePromptText(*this, *label_, LabelPointSize(true));
}

// The check box is read when the button is clicked, so the last state of the tick decides the
// answer.
void FileReplaceOptions::Answer(int one, int all) {
    decision = forAll_->isChecked() ? all : one;
    done(IDOK);
}

void FileReplaceOptions::reject() {
    // Closed without an answer: never overwrite.
    decision = SkipThis;
    done(IDCANCEL);
}

// There is no reject override here, so Esc or the close box leaves decision at its -1 default.
ErrorCopying::ErrorCopying(QWidget* parent) : PromptBox(parent) {
    enterAccepts_ = false;
    resize(400, 150);
    AddPromptPicture(client(), IdCopyErrorPicture, QStringLiteral("/Information.bmp"));
    label_ = AddPromptText(client(), kCopyErrorPromptText);
    struct Choice {
        int id;
        const char* text;
        const char* face;
        int answer;
    };
    const Choice choices[] = {{IdCopyErrorSkip, "&Skip", "/skip.bmp", CopyErrorSkip},
                              {IdCopyErrorSkipAll, "S&kip All", "/skipall.bmp", CopyErrorSkipAll},
                              {IdCopyErrorAbort, "&Abort", "/abort.bmp", CopyErrorAbort}};
    int x = 50;
    for (const Choice& c : choices) {
        CHoverButton* b = AddFaceButton(client(), c.id, QString::fromLatin1(c.text), QString::fromLatin1(c.face),
                                        QRect(x, 100, 80, 26));
        x += 110;
        const int answer = c.answer;
        connect(b, &QAbstractButton::clicked, this, [this, answer] {
            decision = answer;
            done(IDOK);
        });
    }
}

void ErrorCopying::OnInitDialog() { StylePromptText(*this, *label_, LabelPointSize(true)); }

// Each handler ignores the Prompt's contents and builds a fresh box for every question, so no
// answer or tick carries over from one question to the next.
void InstallSavingPrompts(GuiBridge& bridge) {
    bridge.SetPromptHandler(PromptKind::Replace, [](const Prompt&) {
        FileReplaceOptions box;
        box.DoModal();
        return box.decision;
    });
    bridge.SetPromptHandler(PromptKind::CopyError, [](const Prompt&) {
        ErrorCopying box;
        box.DoModal();
        return box.decision;
    });
}

}  // namespace velm
