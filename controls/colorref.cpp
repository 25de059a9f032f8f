/*
 * Maps each of the controls' system colour roles to the application palette's colour and packs it
 * as a 0x00BBGGRR value through FromQColor.
 */
#include "controls/colorref.h"

#include <QGuiApplication>
#include <QPalette>

namespace velm {

ColorRef GetSysColor(SystemColor which) {
    const QPalette palette = QGuiApplication::palette();
    switch (which) {
        case SystemColor::BtnFace: return FromQColor(palette.color(QPalette::Active, QPalette::Button));
        case SystemColor::WindowText: return FromQColor(palette.color(QPalette::Active, QPalette::WindowText));
        case SystemColor::Highlight: return FromQColor(palette.color(QPalette::Active, QPalette::Highlight));
        case SystemColor::HotLight: return FromQColor(palette.color(QPalette::Active, QPalette::Link));
        // GrayText is read from the Disabled colour group, and every other role from the Active
        // group.
        case SystemColor::GrayText: return FromQColor(palette.color(QPalette::Disabled, QPalette::Text));
    }
    // Reached only for a value outside the enum, which gives 0, black.
    return 0;
}

}  // namespace velm
