#pragma once
// The about box: product title and version, and links to the maker's web
// site and its sales and support mail addresses (settings).
#include "gui/page_look.h"

namespace velm {

class CLabel;
class CURLLinkButton;

enum AboutControl : int {
    IdProductLine = 1185,
    IdWebsiteCaption = 1165,
    IdSalesCaption = 1250,
    IdSupportCaption = 1251,
    IdWebsiteLink = 1167,
    IdSalesLink = 1168,
    IdSupportLink = 1170,
    IdAboutFrame = 1151,
};

class CAboutDlg : public VelmDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QString CaptionText() const override;
    int DoModal();
    // The product line: the title with its first "&" doubled (so that it shows
    // as such), a line break and the version.
    static QString ProductLine(const QString& title, const QString& version);
};

// Builds the about box without a parent, runs it and returns when it closes.
void ShowAboutBox();

}  // namespace velm
