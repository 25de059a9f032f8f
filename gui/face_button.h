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

// The program's bitmap resources (faces of its bitmap buttons) by number.
enum BitmapResource : int {
    BmpPause = 152,
    BmpPausePressed = 153,
    BmpResume = 154,
    BmpResumePressed = 155,
    BmpShowDetailsPressed = 157,
    BmpShowDetails = 158,
    BmpHideDetailsPressed = 159,
    BmpHideDetails = 160,
    BmpExpandPressed = 161,
    BmpExpand = 162,
    BmpCollapse = 163,
    BmpCollapsePressed = 164,
};
// The file of a bitmap resource in the resource folder.
QString BitmapResourceFile(int id);
// A bitmap button showing resource normal (also focused and disabled) and
// resource pressed while pressed.
void SetBitmapFaces(CHoverButton* button, int normal, int pressed);

}  // namespace velm
