#pragma once
// Colours as the dialogs hand them over: 0x00BBGGRR values (red in the low
// byte), and the few system colours the controls start from.
#include <QColor>
#include <cstdint>

namespace velm {

using ColorRef = uint32_t;

constexpr ColorRef Rgb(int r, int g, int b) {
    return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int RedOf(ColorRef c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(ColorRef c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(ColorRef c) { return static_cast<int>((c >> 16) & 0xFF); }

inline QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }
inline ColorRef FromQColor(const QColor& c) { return Rgb(c.red(), c.green(), c.blue()); }

enum class SystemColor { BtnFace, WindowText, Highlight, HotLight, GrayText };

// The desktop's colour for the role, taken from the application palette.
ColorRef GetSysColor(SystemColor which);

}  // namespace velm
