#pragma once
// Where the two page folders meet. wizard/ and results/ never include each
// other: a page that runs a page of the other folder builds it through the
// factory its own folder registered (app/ registers them as the program
// starts), and tests put pages of their own there.
#include <QDialog>
#include <functional>
#include <memory>

namespace velm {

using PageFactory = std::function<std::unique_ptr<QDialog>()>;

// The source page that the main dialog's mode buttons run (wizard/); none
// when null.
void SetSourcePageFactory(PageFactory factory);
std::unique_ptr<QDialog> MakeSourcePage();

// The result page that follows an analysis (results/); none when null.
void SetResultPageFactory(PageFactory factory);
std::unique_ptr<QDialog> MakeResultPage();

// The analysis page (wizard/) that the source page's Next and the result
// page's formatted rescan run; none when null.
void SetAnalysisPageFactory(PageFactory factory);
std::unique_ptr<QDialog> MakeAnalysisPage();

}  // namespace velm
