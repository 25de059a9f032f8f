/*
 * Checks the string helpers over the file-backed registry kept under VELM_CONFIG_DIR: how much of
 * a long text is read back, the byte layout a string is stored in, reads of missing or non-string
 * values, key names that hold slashes, and key deletion.
 */
#include <gtest/gtest.h>

#include "storage/registry_strings.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

// Each test gets a fresh config folder, so keys written by one test are never seen by another.
class RegistryTest : public ::testing::Test {
protected:
    test::TempDir dir_;
    test::ScopedEnv env_{"VELM_CONFIG_DIR", dir_.path().c_str()};
};

TEST_F(RegistryTest, TextsReadBackWithinTheBufferRules) {
    struct Case {
        size_t length;
        size_t expected;
    } cases[] = {{0, 0}, {3, 3}, {259, 259}, {260, 259}, {261, 0}, {400, 0}};
    for (const auto& c : cases) {
        std::u16string text(c.length, u'x');
        // The letters cycle from a to z, so a cut at the wrong place shows up as a mismatch.
        for (size_t i = 0; i < c.length; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
        WriteRegistryString(RootKey::ClassesRoot, u"Test\\Lengths", u"Value", text);
        // The "stale" preset shows that a read replaces out, even when it returns nothing, as with
        // lengths 0, 261 and 400.
        std::u16string out = u"stale";
        ReadRegistryString(RootKey::ClassesRoot, u"Test\\Lengths", u"Value", out);
        EXPECT_EQ(out, text.substr(0, c.expected)) << c.length;
    }
}

TEST_F(RegistryTest, StoresTheCharactersWithoutATerminator) {
    WriteRegistryString(RootKey::ClassesRoot, u"OmbrixGeometry", u"Disk0", u"HDD");
    RegistryValue raw;
    ASSERT_TRUE(RegistryQueryValue(RootKey::ClassesRoot, u"OmbrixGeometry", u"Disk0", raw));
    EXPECT_EQ(raw.type, RegSz);
    // Stored as UTF-16 little-endian, two bytes per character, with no trailing pair of zero
    // bytes.
    EXPECT_EQ(raw.bytes, (std::vector<uint8_t>{'H', 0, 'D', 0, 'D', 0}));
    std::u16string out;
    ReadRegistryString(RootKey::ClassesRoot, u"OmbrixGeometry", u"Disk0", out);
    EXPECT_EQ(out, u"HDD");
}

TEST_F(RegistryTest, MissingKeysAndOtherTypes) {
    // A missing key and a missing value in an existing key both replace out with "".
    std::u16string out = u"stale";
    ReadRegistryString(RootKey::ClassesRoot, u"Nowhere", u"Value", out);
    EXPECT_EQ(out, u"");
    ASSERT_TRUE(RegistryCreateKey(RootKey::ClassesRoot, u"Typed"));
    out = u"stale";
    ReadRegistryString(RootKey::ClassesRoot, u"Typed", u"Missing", out);
    EXPECT_EQ(out, u"");
    // A DWORD 0x00410042 reads as the text its bytes form up to the first NUL.
    RegistryValue dword{RegDword, {0x42, 0x00, 0x41, 0x00}};
    ASSERT_TRUE(RegistrySetValue(RootKey::ClassesRoot, u"Typed", u"Number", dword));
    ReadRegistryString(RootKey::ClassesRoot, u"Typed", u"Number", out);
    EXPECT_EQ(out, u"BA");
    // A string value with a zero character in the middle reads only up to it.
    RegistryValue early{RegSz, {'a', 0, 0, 0, 'b', 0}};
    ASSERT_TRUE(RegistrySetValue(RootKey::ClassesRoot, u"Typed", u"Early", early));
    ReadRegistryString(RootKey::ClassesRoot, u"Typed", u"Early", out);
    EXPECT_EQ(out, u"a");
}

TEST_F(RegistryTest, KeysWithSlashesAndDeletion) {
    // '/' is part of a key name, not a separator, so "A/B\\C" is the key C under the key named
    // "A/B".
    WriteRegistryString(RootKey::ClassesRoot, u"A/B\\C", u"v/w", u"one");
    std::u16string out;
    ReadRegistryString(RootKey::ClassesRoot, u"A/B\\C", u"v/w", out);
    EXPECT_EQ(out, u"one");
    // "A\\B\\C" names a different key, three levels deep, which holds nothing.
    ReadRegistryString(RootKey::ClassesRoot, u"A\\B\\C", u"v/w", out);
    EXPECT_EQ(out, u"");
    EXPECT_TRUE(RegistryKeyExists(RootKey::ClassesRoot, u"A/B"));
    // Deleting "A/B" removes its subkey C as well.
    EXPECT_TRUE(RegistryDeleteKey(RootKey::ClassesRoot, u"A/B"));
    EXPECT_FALSE(RegistryKeyExists(RootKey::ClassesRoot, u"A/B\\C"));
    // A second delete of a key that is already gone returns false.
    EXPECT_FALSE(RegistryDeleteKey(RootKey::ClassesRoot, u"A/B"));
}

}  // namespace
}  // namespace velm
