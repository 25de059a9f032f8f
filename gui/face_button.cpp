/*
 * Helpers that build bitmap buttons: a CHoverButton gets its id, text and geometry, and its face
 * strip is loaded from the resource folder. A resource number maps to "/bitmapN.bmp" there.
 */
#include "gui/face_button.h"

#include "controls/hover_button.h"
#include "gui/app_state.h"
#include "gui/page_look.h"

namespace velm {

CHoverButton* AddFaceButton(QWidget* parent, int id, const QString& text, const QString& face, QRect place,
                            int frames) {
    auto* button = new CHoverButton(parent);
    SetControlId(button, id);
    button->setText(text);
    button->setGeometry(place);
    // Any frame count other than 4 loads a three-frame strip.
    if (frames == 4)
        button->LoadFourFrameBitmap(ResourceFile(face));
    else
        button->LoadThreeFrameBitmap(ResourceFile(face));
    return button;
}

QString BitmapResourceFile(int id) { return ResourceFile(QStringLiteral("/bitmap%1.bmp").arg(id)); }

void SetBitmapFaces(CHoverButton* button, int normal, int pressed) {
    button->LoadFaceBitmaps(BitmapResourceFile(normal), BitmapResourceFile(pressed));
}

}  // namespace velm
