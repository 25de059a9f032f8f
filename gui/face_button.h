#pragma once
// The face buttons of the result page and the saving dialogs: a CHoverButton
// with its control id, its text (mnemonic and accessible name) and a strip of
// three or four frames from the resource folder, placed at its rectangle.
#include <QRect>
#include <QString>

class QWidget;

namespace velm {

class CHoverButton;

CHoverButton* AddFaceButton(QWidget* parent, int id, const QString& text, const QString& face, QRect place,
                            int frames = 3);

}  // namespace velm
