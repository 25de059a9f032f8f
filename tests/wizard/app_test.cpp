/*
 * Covers start-up state: default settings and title texts, registry overrides, PATH extension with
 * the install folder, help, the old-NT platform test and the exit question. Settings are written
 * under the current-user settings key, and the install folder as FilePath under a class-root key
 * named by the product key. InitAppSettings must run after such writes for them to count. PATH is
 * set per test through ScopedEnv, and openers are captured so that no real program starts. Tests
 * that answer Yes run as death tests, because confirming the exit ends the process.
 */
#include <gtest/gtest.h>
#include <QCloseEvent>
#include <QTest>
#include <cstdlib>

#include "controls/label.h"
#include "gui/app_state.h"
#include "gui/help.h"
#include "gui/settings.h"
#include "gui/shared_commands.h"
#include "gui/tree_control.h"
#include "opener_capture.h"
#include "storage/registry_strings.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

using test::ScopedEnv;

// A failed ASSERT here returns only from this helper, and the calling test keeps running.
void WriteSetting(const char16_t* name, const std::u16string& value) {
    ASSERT_TRUE(RegistryCreateKey(RootKey::CurrentUser, kSettingsKey));
    WriteRegistryString(RootKey::CurrentUser, kSettingsKey, name, value);
}

void WriteInstallFolder(const std::u16string& key, const std::u16string& folder) {
    ASSERT_TRUE(RegistryCreateKey(RootKey::ClassesRoot, key));
    WriteRegistryString(RootKey::ClassesRoot, key, u"FilePath", folder);
}

// Returns PATH as a string, reading an unset variable as empty so that comparisons never see a
// null pointer.
std::string Path() {
    const char* p = std::getenv("PATH");
    return p ? p : "";
}

using StartupTest = test::WizardTest;

TEST_F(StartupTest, SettingsHaveTheirDefaultsAndTheTextsTheirValues) {
    EXPECT_EQ(g_AppTitle, QStringLiteral("Tamsel Olvendrimastaquerlin"));
    EXPECT_EQ(g_WindowCaption, g_AppTitle);
    EXPECT_EQ(g_BaseCaption, g_AppTitle);
    EXPECT_EQ(g_VersionText, QStringLiteral("Version 4.0"));
    EXPECT_TRUE(g_InstallFolder.isEmpty()) << "no FilePath value: empty, nothing reported";
    const ProgramSettings defaults = DefaultProgramSettings();
    EXPECT_EQ(Settings().helpAddress, defaults.helpAddress);
    EXPECT_EQ(Settings().webAddress, defaults.webAddress);
    EXPECT_EQ(g_ProductRegistryKey, defaults.productRegistryKey);
    // The default product key has nine characters.
    EXPECT_EQ(g_ProductRegistryKey.size(), 9);
}

// FilePath is looked up under the product key read from the registry, so OtherKey wins over
// VelmFiles. A setting that was not written, such as the sales mail, keeps its default.
TEST_F(StartupTest, SettingsAndTheInstallFolderComeFromTheRegistry) {
    WriteSetting(kHelpAddressValue, u"https://help.other.example/velm");
    WriteSetting(kSupportMailValue, u"help@other.example");
    WriteSetting(kProductKeyValue, u"OtherKey");
    WriteInstallFolder(u"OtherKey", u"/opt/velm");
    WriteInstallFolder(u"VelmFiles", u"/not/this/one");
    InitAppSettings();
    EXPECT_EQ(Settings().helpAddress, QStringLiteral("https://help.other.example/velm"));
    EXPECT_EQ(Settings().supportMail, QStringLiteral("help@other.example"));
    EXPECT_EQ(Settings().salesMail, DefaultProgramSettings().salesMail);
    EXPECT_EQ(g_ProductRegistryKey, QStringLiteral("OtherKey"));
    EXPECT_EQ(g_InstallFolder, QStringLiteral("/opt/velm"));
}

// Each call appends ":folder" even when that folder is already present. An empty folder returns
// false and leaves PATH untouched.
TEST_F(StartupTest, InstallFolderGoesOnPathWithColons) {
    ScopedEnv path("PATH", "/usr/bin");
    EXPECT_TRUE(AppendFolderToPath(QStringLiteral("/opt/app")));
    EXPECT_EQ(Path(), "/usr/bin:/opt/app");
    EXPECT_TRUE(AppendFolderToPath(QStringLiteral("/opt/app")));
    EXPECT_EQ(Path(), "/usr/bin:/opt/app:/opt/app") << "appended again on every call";
    EXPECT_FALSE(AppendFolderToPath(QString()));
    EXPECT_EQ(Path(), "/usr/bin:/opt/app:/opt/app") << "never an empty element";
}

// A trailing colon is reused rather than doubled. At 2047 characters of PATH the append succeeds,
// while at 2048 and at 3000 it fails and PATH stays as it was. An unset PATH is not created.
TEST_F(StartupTest, PathEdgeCases) {
    {
        ScopedEnv path("PATH", "/usr/bin:");
        AppendFolderToPath(QStringLiteral("/opt/app"));
        EXPECT_EQ(Path(), "/usr/bin:/opt/app") << "no second separator";
    }
    {
        const std::string longPath(3000, 'p');
        ScopedEnv path("PATH", longPath.c_str());
        EXPECT_FALSE(AppendFolderToPath(QStringLiteral("/opt/app")));
        EXPECT_EQ(Path(), longPath);
        const std::string fits(2047, 'p');
        // The nested ScopedEnv objects replace PATH in turn and unwind in reverse order at the end
        // of the block.
        ScopedEnv shorter("PATH", fits.c_str());
        EXPECT_TRUE(AppendFolderToPath(QStringLiteral("/opt/app")));
        const std::string full(2048, 'p');
        ScopedEnv limit("PATH", full.c_str());
        EXPECT_FALSE(AppendFolderToPath(QStringLiteral("/opt/app")));
    }
    {
        ScopedEnv path("PATH", nullptr);
        EXPECT_FALSE(AppendFolderToPath(QStringLiteral("/opt/app")));
        EXPECT_EQ(std::getenv("PATH"), nullptr);
    }
}

// Ten ShowHelp calls mean ten opener runs with the default help address. They also add ten copies
// of the folder, since the append never checks for duplicates.
TEST_F(StartupTest, HelpOpensItsAddressEveryTimeAndPutsTheFolderOnPath) {
    WriteInstallFolder(u"VelmFiles", u"/opt/velm");
    ScopedEnv path("PATH", "/usr/bin");
    test::OpenerCapture opener;
    for (int i = 0; i < 10; ++i) ShowHelp();
    const std::vector<std::string> opened = opener.Opened();
    ASSERT_EQ(opened.size(), 10u);
    for (const std::string& address : opened) EXPECT_EQ(address, DefaultProgramSettings().helpAddress.toStdString());
    std::string expected = "/usr/bin";
    for (int i = 0; i < 10; ++i) expected += ":/opt/velm";
    EXPECT_EQ(Path(), expected);
}

// Each page that builds its tree's roots puts the install folder on PATH,
// as Help does, every time: the programs the pages start inherit it.
TEST_F(StartupTest, EveryBuildOfATreesRootsPutsTheInstallFolderOnPath) {
    WriteInstallFolder(u"VelmFiles", u"/opt/velm");
    ScopedEnv path("PATH", "/usr/bin");
    // The global page is saved here and restored after the loop, so later tests see it unchanged.
    const WizardPageKind before = g_WizardPage.load();
    std::string expected = "/usr/bin";
    for (WizardPageKind page :
         {WizardPageKind::SourceSelection, WizardPageKind::PartitionList, WizardPageKind::SourceSelection}) {
        g_WizardPage = page;
        CFolderTreeCtrl tree;
        tree.InitRootItems();
        expected += ":/opt/velm";
        EXPECT_EQ(Path(), expected) << static_cast<int>(page);
        EXPECT_TRUE(tree.rootItem) << "the roots are built as before";
    }
    g_WizardPage = before;
}

// Without any FilePath value, neither ShowHelp nor a direct AddInstallFolderToPath changes PATH,
// yet help still opens once.
TEST_F(StartupTest, HelpWithoutAnInstallFolderLeavesPath) {
    ScopedEnv path("PATH", "/usr/bin");
    test::OpenerCapture opener;
    ShowHelp();
    AddInstallFolderToPath();
    EXPECT_EQ(opener.Opened().size(), 1u);
    EXPECT_EQ(Path(), "/usr/bin");
}

// The table gives 1 for platform id 2 at major 3 or 4, and for id 3 at major 10. It gives 0 for a
// missing version, for id 1, and for id 2 at major 5 or above.
TEST(PlatformTest, OldNtOnlyForNtFourAndUnknownPlatforms) {
    struct Case {
        std::optional<PlatformVersion> version;
        int expected;
    };
    const Case cases[] = {
        {std::nullopt, 0},           {PlatformVersion{1, 4}, 0}, {PlatformVersion{2, 3}, 1},
        {PlatformVersion{2, 4}, 1},  {PlatformVersion{2, 5}, 0}, {PlatformVersion{2, 10}, 0},
        {PlatformVersion{3, 10}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOldWindowsNtFor(c.version), c.expected)
            << (c.version ? c.version->platformId : -1) << "/" << (c.version ? c.version->majorVersion : -1);
    EXPECT_EQ(IsOldWindowsNt(), 0) << "this platform fills every line of the disk pane";
}

// Button 2 answers No. The label with id 1039 holds the question, and ConfirmExit returns
// normally.
TEST_F(StartupTest, ExitQuestionAnsweredNoReturns) {
    test::DialogScript script;
    QString asked;
    script.Click(2, [&](QDialog* d) { asked = FindControl<CLabel>(d, 1039)->text(); });
    ConfirmExit();
    EXPECT_EQ(asked, QStringLiteral("Do you want to exit."));
    EXPECT_TRUE(script.Done());
}

// The page passes its own question. Answering No must leave the close event unaccepted, so the
// window stays open.
TEST_F(StartupTest, CloseBoxOfAPageAsksItsOwnQuestion) {
    QCloseEvent close;
    test::DialogScript script;
    QString asked;
    script.Click(2, [&](QDialog* d) { asked = FindControl<CLabel>(d, 1039)->text(); });
    ExitQuestionOnClose(&close, QStringLiteral("Do you want to exit from Quendrallo."));
    EXPECT_EQ(asked, QStringLiteral("Do you want to exit from Quendrallo."));
    EXPECT_FALSE(close.isAccepted()) << "No ignores the close";
}

// Clicking 1 must end the process with code 0 from inside ConfirmExit. The std::exit(3) after it
// turns a normal return into a failure with a different code.
TEST_F(StartupTest, ExitQuestionAnsweredYesEndsTheProcessWithCodeZero) {
    EXPECT_EXIT(
        {
            test::DialogScript script;
            script.Click(1);
            ConfirmExit();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velm
