/*
 * Reads a dialog control's text by id, trying a QLabel, then a CLabel, and returning "<no
 * control>" when neither is found.
 */
#include "tests/saving_dialogs/saving_fixture.h"

#include "controls/label.h"

namespace velm::test {

QString ControlText(QWidget* dialog, int id) {
    if (auto* l = FindControl<QLabel>(dialog, id)) return l->text();
    if (auto* l = FindControl<CLabel>(dialog, id)) return l->text();
    return QStringLiteral("<no control>");
}

}  // namespace velm::test
