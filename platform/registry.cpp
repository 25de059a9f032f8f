/*
 * Keeps registry keys and values in one INI file through QSettings. A registry path becomes a
 * QSettings group below the root's name, and a key counts as existing only while its group holds
 * the marker value. Values are stored beside the marker as a pair of the type number and the
 * Base64 text of the raw bytes. Every public call takes the one mutex and opens the file afresh,
 * so calls in this process run one at a time and each reads what the last one synced.
 */
#include "platform/registry.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace velm {
namespace {

std::mutex g_registryMutex;
std::u16string g_createFailure;

// A key exists when its group holds the marker value; values live beside it.
const QString kMarker = QStringLiteral(".key");

QString RootName(RootKey root) {
    switch (root) {
        case RootKey::ClassesRoot: return QStringLiteral("HKEY_CLASSES_ROOT");
        case RootKey::CurrentUser: return QStringLiteral("HKEY_CURRENT_USER");
        case RootKey::LocalMachine: return QStringLiteral("HKEY_LOCAL_MACHINE");
    }
    // Reached only for a value outside the three enumerators.
    return QStringLiteral("HKEY_CLASSES_ROOT");
}

// Registry paths use "\"; QSettings groups use "/". A "/" inside a registry
// key name is kept apart by escaping it.
QString GroupOf(RootKey root, const std::u16string& subkey) {
    // "%" is escaped first so that an escape made next cannot be confused with text already in the
    // name: "a%2Fb" becomes "a%252Fb", while "a/b" becomes "a%2Fb".
    QString key = QString::fromStdU16String(subkey);
    key.replace(QLatin1Char('%'), QStringLiteral("%25"));
    key.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    // For example CurrentUser with "Soft/x\\App" gives "HKEY_CURRENT_USER/Soft%2Fx/App".
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.endsWith(QLatin1Char('/'))) key.chop(1);
    while (key.startsWith(QLatin1Char('/'))) key.remove(0, 1);
    return RootName(root) + QLatin1Char('/') + key;
}

QString ValueKey(const std::u16string& name) {
    // A value name must stay a single key inside its group, so "\\" is escaped here as well
    // instead of becoming a separator.
    QString n = QString::fromStdU16String(name);
    n.replace(QLatin1Char('%'), QStringLiteral("%25"));
    n.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    n.replace(QLatin1Char('\\'), QStringLiteral("%5C"));
    // An empty name (the key's default value) and the marker's own name get a prefix, so no value
    // can stand in for the marker: "" becomes "%00" and ".key" becomes "%00.key".
    if (n.isEmpty() || n == kMarker) n.prepend(QStringLiteral("%00"));
    return n;
}

std::unique_ptr<QSettings> Open() {
    // A new QSettings for each call, dropped when the call ends.
    return std::make_unique<QSettings>(QString::fromStdString(RegistryFilePath()), QSettings::IniFormat);
}

bool ExistsLocked(QSettings& s, const QString& group) { return s.contains(group + QLatin1Char('/') + kMarker); }

}  // namespace

std::string RegistryFilePath() {
    if (const char* dir = std::getenv("VELM_CONFIG_DIR"); dir && *dir) return std::string(dir) + "/registry.ini";
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return (base + QStringLiteral("/Velm/registry.ini")).toStdString();
}

void SetRegistryCreateFailure(const std::u16string& containing) {
    std::lock_guard lock(g_registryMutex);
    g_createFailure = containing;
}

bool RegistryKeyExists(RootKey root, const std::u16string& subkey) {
    std::lock_guard lock(g_registryMutex);
    auto s = Open();
    return ExistsLocked(*s, GroupOf(root, subkey));
}

bool RegistryCreateKey(RootKey root, const std::u16string& subkey) {
    std::lock_guard lock(g_registryMutex);
    // The test hook refuses any subkey that contains the set text before the file is touched.
    if (!g_createFailure.empty() && subkey.find(g_createFailure) != std::u16string::npos) return false;
    auto s = Open();
    // Every key on the way is created too, as the registry does.
    QString group = GroupOf(root, subkey);
    // For "HKEY_CURRENT_USER/A/B" the loop marks "HKEY_CURRENT_USER/A" and then
    // "HKEY_CURRENT_USER/A/B"; the root group itself never gets a marker.
    QStringList parts = group.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
        if (path == RootName(root)) continue;
        if (!ExistsLocked(*s, path)) s->setValue(path + QLatin1Char('/') + kMarker, true);
    }
    s->sync();
    return s->status() == QSettings::NoError;
}

bool RegistryDeleteKey(RootKey root, const std::u16string& subkey) {
    std::lock_guard lock(g_registryMutex);
    auto s = Open();
    QString group = GroupOf(root, subkey);
    if (!ExistsLocked(*s, group)) return false;
    // QSettings drops the whole group, so the key's values and all its subkeys go with it.
    s->remove(group);
    s->sync();
    return s->status() == QSettings::NoError;
}

bool RegistryQueryValue(RootKey root, const std::u16string& subkey, const std::u16string& name, RegistryValue& out) {
    std::lock_guard lock(g_registryMutex);
    auto s = Open();
    QString group = GroupOf(root, subkey);
    if (!ExistsLocked(*s, group)) return false;
    QVariant v = s->value(group + QLatin1Char('/') + ValueKey(name));
    if (!v.isValid()) return false;
    // Anything that is not a two-element list reads as a missing value.
    QVariantList pair = v.toList();
    if (pair.size() != 2) return false;
    out.type = pair[0].toUInt();
    QByteArray bytes = QByteArray::fromBase64(pair[1].toByteArray());
    out.bytes.assign(bytes.begin(), bytes.end());
    return true;
}

bool RegistrySetValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                      const RegistryValue& value) {
    std::lock_guard lock(g_registryMutex);
    auto s = Open();
    QString group = GroupOf(root, subkey);
    if (!ExistsLocked(*s, group)) return false;
    QByteArray bytes(reinterpret_cast<const char*>(value.bytes.data()), static_cast<qsizetype>(value.bytes.size()));
    // The bytes are written as Latin-1 text of their Base64 form, which is what RegistryQueryValue
    // decodes back.
    s->setValue(group + QLatin1Char('/') + ValueKey(name),
                QVariantList{QVariant(value.type), QVariant(QString::fromLatin1(bytes.toBase64()))});
    s->sync();
    return s->status() == QSettings::NoError;
}

}  // namespace velm
