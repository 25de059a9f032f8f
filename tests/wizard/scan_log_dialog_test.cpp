// Save Log's file dialog as the user answers it: a name typed and Enter
// pressed in the name field, the question about a file that stands there,
// and the log that is written. The question is about the file written (the
// name with the log's extension), never about the name typed.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

#include "gui/scan_log_commands.h"
#include "platform/file.h"
#include "wizard_fixture.h"

namespace velm {
namespace {

// Answers the dialogs Save Log shows: types the name into the file dialog's
// name field (which keeps the keyboard) and presses Enter; answers a
// question with the given answer and, after a No, cancels the file dialog.
class SaveDialogDriver {
public:
    SaveDialogDriver(const QString& folder, const QString& typed, QMessageBox::StandardButton answer)
        : folder_(folder), typed_(typed), answer_(answer) {
        QObject::connect(&tick_, &QTimer::timeout, [this] { Step(); });
        tick_.start(0);
    }
    std::vector<QString> questions;
    bool nameFieldHadFocus = false;

private:
    void Step() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            questions.push_back(box->text());
            answered_ = answer_;
            box->button(answer_)->click();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return;
        if (answered_ == QMessageBox::No) {
            dialog->reject();
            return;
        }
        if (typed) return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return;
        typed = true;
        dialog->setDirectory(folder_);
        dialog->activateWindow();
        name->setFocus();
        name->setText(typed_);
        // Pressed once this step has returned (the window is active then):
        // the question the key may bring up is answered by a later step.
        QTimer::singleShot(0, name, [this, name] {
            nameFieldHadFocus = name->hasFocus();
            QTest::keyClick(name, Qt::Key_Return);
        });
    }

    QString folder_, typed_;
    QMessageBox::StandardButton answer_;
    std::optional<QMessageBox::StandardButton> answered_;
    bool typed = false;
    QTimer tick_;
};

class ScanLogDialogTest : public test::WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        SetScanLogPicker(nullptr);  // Qt's own dialog
    }
    void TearDown() override {
        g_WizardPage = WizardPageKind::None;
        WizardTest::TearDown();
    }
    test::TempDir devices_;
    // The folder holds the disk image that stands for disk 0, the source.
    test::ScopedEnv deviceEnv_{"VELM_DEVICE_DIR", devices_.path().c_str()};
};

TEST_F(ScanLogDialogTest, TheQuestionNamesTheFileThatIsWritten) {
    const std::string kImage = std::string(4096, 'd');
    struct Case {
        const char* name;
        const char* typed;
        QMessageBox::StandardButton answer;
        const char* asked;    // the file the question names; null: no question
        const char* written;  // the log written; null: none
    };
    const Case cases[] = {
        {"TheDiskImagesOwnName", "PhysicalDrive0", QMessageBox::No, nullptr, "PhysicalDrive0.zvrt"},
        {"AnImageNameWithADot", "disk.img", QMessageBox::No, nullptr, "disk.img.zvrt"},
        {"AnExistingLogKept", "old", QMessageBox::No, "old.zvrt", nullptr},
        {"AnExistingLogReplaced", "old", QMessageBox::Yes, "old.zvrt", "old.zvrt"},
        {"AnExistingLogByItsFullName", "old.zvrt", QMessageBox::Yes, "old.zvrt", "old.zvrt"},
    };
    // Save Log of the result page and of the partition list.
    for (WizardPageKind page : {WizardPageKind::ResultsView, WizardPageKind::PartitionList}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (page == WizardPageKind::ResultsView ? " result page" : " list"));
            test::WriteFileBytes(devices_ / "PhysicalDrive0", kImage);
            test::WriteFileBytes(devices_ / "disk.img", kImage);
            test::WriteFileBytes(devices_ / "old.zvrt", "old log");
            for (const char* log : {"PhysicalDrive0.zvrt", "disk.img.zvrt"}) std::remove((devices_ / log).c_str());
            g_WizardPage = page;
            QWidget owner;
            SaveDialogDriver driver(QString::fromStdString(devices_.path()), QString::fromLatin1(c.typed), c.answer);
            SaveScanLogThreadProc(&owner);
            AwaitScanLogWriter();
            EXPECT_TRUE(driver.nameFieldHadFocus);
            std::vector<QString> expected;
            if (c.asked)
                expected.push_back(QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(c.asked));
            EXPECT_EQ(driver.questions, expected);
            EXPECT_EQ(test::ReadFileBytes(devices_ / "PhysicalDrive0"), kImage);
            EXPECT_EQ(test::ReadFileBytes(devices_ / "disk.img"), kImage);
            if (c.written) {
                const std::string log = devices_ / c.written;
                EXPECT_TRUE(PathEntryExists(log));
                if (PathEntryExists(log))
                    EXPECT_EQ(test::ReadFileBytes(log).substr(0, 2), std::string("Q\0", 2)) << "a log, by its title";
            }
            if (!c.written || std::string(c.written) != "old.zvrt")
                EXPECT_EQ(test::ReadFileBytes(devices_ / "old.zvrt"), "old log");
            if (!c.written) {
                EXPECT_FALSE(PathEntryExists(devices_ / "PhysicalDrive0.zvrt"));
                EXPECT_FALSE(PathEntryExists(devices_ / "disk.img.zvrt"));
            }
        }
    }
}

}  // namespace
}  // namespace velm
