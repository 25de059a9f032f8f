#pragma once
// The wizard's tests run with a registry of their own and the build's bitmaps,
// and answer the program's dialogs through the dialog-shown hook.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "gui/app_state.h"
#include "gui/page_factories.h"
#include "gui/page_look.h"
#include "storage/source_state.h"
#include "tests/support/fixtures.h"

namespace velm::test {

// Answers the dialogs as they show, in order: each step gets the dialog once
// its modal loop runs. Dialogs beyond the script are closed with Esc's answer
// (and counted as unexpected).
class DialogScript {
public:
    DialogScript() {
        SetDialogShownHook([this](QDialog* dialog) {
            shown.push_back(dialog->windowTitle());
            std::function<void(QDialog*)> step;
            if (!steps_.empty()) {
                step = std::move(steps_.front());
                steps_.pop_front();
            } else {
                ++unexpected;
                step = [](QDialog* d) { d->reject(); };
            }
            QTimer::singleShot(0, dialog, [step, dialog] { step(dialog); });
        });
    }
    ~DialogScript() { SetDialogShownHook(nullptr); }
    DialogScript& Then(std::function<void(QDialog*)> step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Clicks the button with this control id.
    DialogScript& Click(int controlId, std::function<void(QDialog*)> inspect = {}) {
        return Then([controlId, inspect](QDialog* d) {
            if (inspect) inspect(d);
            auto* button = FindControl<QAbstractButton>(d, controlId);
            ASSERT_NE(button, nullptr) << "no control " << controlId;
            button->click();
        });
    }
    bool Done() const { return steps_.empty(); }

    std::vector<QString> shown;
    int unexpected = 0;

private:
    std::deque<std::function<void(QDialog*)>> steps_;
};

class WizardTest : public ::testing::Test {
protected:
    WizardTest()
        : configEnv_("VELM_CONFIG_DIR", config_.path().c_str()),
          resourceEnv_("VELM_RESOURCE_DIR", VELM_TEST_RESOURCE_DIR) {}
    void SetUp() override {
        ResetWizardState();
        InitAppSettings();
    }
    void TearDown() override {
        SetDialogShownHook(nullptr);
        SetSourcePageFactory(nullptr);
        ResetWizardState();
    }
    static void ResetWizardState() {
        g_RecoveryKind = RecoveryKind::None;
        g_WizardPage = WizardPageKind::None;
        g_WholeDiskMode = 0;
        g_FormattedScan = 0;
        g_DiskImageMode = 0;
        g_BadSectorDecision = BadSectorRetry;
    }

    TempDir config_;
    ScopedEnv configEnv_;
    ScopedEnv resourceEnv_;
};

}  // namespace velm::test
