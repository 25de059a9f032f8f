#pragma once
// The program's settings: the maker's addresses and the name of the program's
// registry key. Each is a text value under HKEY_CURRENT_USER\Software\Velm in
// the registry stand-in; a missing or empty value means its default.
#include <QString>

namespace velm {

struct ProgramSettings {
    QString webAddress;
    QString salesMail;
    QString supportMail;
    QString helpAddress;
    QString productRegistryKey;
};

inline constexpr char16_t kSettingsKey[] = u"Software\\Velm";
inline constexpr char16_t kWebAddressValue[] = u"WebAddress";
inline constexpr char16_t kSalesMailValue[] = u"SalesMail";
inline constexpr char16_t kSupportMailValue[] = u"SupportMail";
inline constexpr char16_t kHelpAddressValue[] = u"HelpAddress";
inline constexpr char16_t kProductKeyValue[] = u"ProductKey";

ProgramSettings DefaultProgramSettings();
// Reads the settings from the registry stand-in into the program's copy.
void LoadProgramSettings();
// The program's copy (the defaults until LoadProgramSettings runs).
const ProgramSettings& Settings();

}  // namespace velm
