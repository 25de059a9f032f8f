#pragma once
// The registry stand-in: one INI file (QSettings) under the user's
// configuration folder, or under $VELM_CONFIG_DIR when that is set, so that
// tests never touch the user's own. Keys are paths with "\" separators below a
// root key; values keep their type and raw bytes as the registry does.
#include <cstdint>
#include <string>
#include <vector>

namespace velm {

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine };

enum RegistryValueType : uint32_t { RegSz = 1, RegBinary = 3, RegDword = 4 };

struct RegistryValue {
    uint32_t type = RegSz;
    std::vector<uint8_t> bytes;
};

bool RegistryKeyExists(RootKey root, const std::u16string& subkey);
// Creates the key (and its parents); false when it cannot be created.
bool RegistryCreateKey(RootKey root, const std::u16string& subkey);
// Deletes the key with its values and subkeys; false when it does not exist.
bool RegistryDeleteKey(RootKey root, const std::u16string& subkey);
// False when the key or the value does not exist.
bool RegistryQueryValue(RootKey root, const std::u16string& subkey, const std::u16string& name, RegistryValue& out);
// False when the key does not exist or the write fails.
bool RegistrySetValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                      const RegistryValue& value);

// Where the INI file lies.
std::string RegistryFilePath();
// Test hook: key creation fails for subkeys that contain this text ("" = off).
void SetRegistryCreateFailure(const std::u16string& containing);

}  // namespace velm
