#pragma once
// The toolbar row that the wizard pages share: bitmap buttons left to right
// below the menu, the small picture and the two lines under the row.
#include <QRect>
#include <vector>

namespace velm {

class CHoverButton;
class VelmDialog;

struct ToolbarButtonSpec {
    int id;
    const char* face;  // bitmap of the resource folder, "/Help-tbar.bmp"
    const char* tip;
    bool enabled;
};

struct ToolbarRow {
    std::vector<CHoverButton*> buttons;  // in the order of the specs
};

// The source page's and main dialog's row: Save Log, Load log, Search,
// Settings and Help (only Help enabled and opening the help).
const std::vector<ToolbarButtonSpec>& StandardToolbar();

// Builds the row in page's client area from the template's first button;
// secondLineExtra moves the second line down on the large desktop.
ToolbarRow BuildToolbarRow(VelmDialog* page, const QRect& clientRect, int secondLineExtra,
                           const std::vector<ToolbarButtonSpec>& specs = StandardToolbar());

struct BackNextButtons {
    CHoverButton* back = nullptr;
    CHoverButton* next = nullptr;
};
// Back and Next at the bottom right of the analysis page and the disk-image
// settings page: a tenth of the window wide and a thirty-fifth high, never
// smaller than their faces.
BackNextButtons BuildBackNext(VelmDialog* page, const QRect& clientRect, int backId, int nextId);

}  // namespace velm
