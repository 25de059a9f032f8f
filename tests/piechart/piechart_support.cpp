#include "tests/piechart/piechart_support.h"

#include <gtest/gtest.h>

namespace velm::test {
namespace {

QApplication* g_app = nullptr;

// Ends the application after every test and before static destruction, so that
// Qt frees its font caches while the libraries it hands them to still exist.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete g_app;
        g_app = nullptr;
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

void EnsureApplication() {
    if (g_app) return;
    static int argc = 1;
    static char name[] = "piechart_tests";
    static char* argv[] = {name, nullptr};
    g_app = new QApplication(argc, argv);
}

}  // namespace velm::test
