/*
 * Keeps one program-wide settings copy that starts from built-in defaults; LoadProgramSettings
 * overwrites it with text values read under the current user's settings key.
 */
#include "gui/settings.h"

#include "platform/text.h"
#include "storage/registry_strings.h"

namespace velm {
namespace {

ProgramSettings& Current() {
    // Built on first use, so Settings() before any load already yields the defaults.
    static ProgramSettings settings = DefaultProgramSettings();
    return settings;
}

// The read's own result is not looked at; the text is trimmed, and an empty one gives the
// fallback, so "  " gives the fallback.
QString ReadSetting(const char16_t* name, const QString& fallback) {
    std::u16string value;
    ReadRegistryString(RootKey::CurrentUser, kSettingsKey, name, value);
    const QString text = QString::fromStdU16String(value).trimmed();
    return text.isEmpty() ? fallback : text;
}

}  // namespace

ProgramSettings DefaultProgramSettings() {
    ProgramSettings s;
    s.webAddress = QStringLiteral("https://www.velm.example/");
    s.salesMail = QStringLiteral("sales@velm.example");
    s.supportMail = QStringLiteral("support@velm.example");
    s.helpAddress = QStringLiteral("https://www.velm.example/help/");
    s.productRegistryKey = QStringLiteral("VelmFiles");
    return s;
}

// Every call rereads all five values against freshly built defaults, so a value removed since the
// last load reverts to its default.
void LoadProgramSettings() {
    const ProgramSettings defaults = DefaultProgramSettings();
    ProgramSettings& s = Current();
    s.webAddress = ReadSetting(kWebAddressValue, defaults.webAddress);
    s.salesMail = ReadSetting(kSalesMailValue, defaults.salesMail);
    s.supportMail = ReadSetting(kSupportMailValue, defaults.supportMail);
    s.helpAddress = ReadSetting(kHelpAddressValue, defaults.helpAddress);
    s.productRegistryKey = ReadSetting(kProductKeyValue, defaults.productRegistryKey);
}

const ProgramSettings& Settings() { return Current(); }

}  // namespace velm
