/*
 * Sets up the named Qt application, runs InitInstance and exits with 0 whatever it returns.
 */
#include <QApplication>

#include "app/app.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velm"));
    velm::CQuendralloWindowsApp velm;
    velm.InitInstance();
    return 0;
}
