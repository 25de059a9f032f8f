/*
 * Keeps one factory per page in a static array indexed by the Page enum. Each Set call replaces
 * its slot, and each Make call runs it, or gives nullptr while the slot is empty.
 */
#include "gui/page_factories.h"

namespace velm {
namespace {

enum Page { SourcePage, AnalysisPage, ResultPage, kPages };

PageFactory& Slot(Page page) {
    static PageFactory factories[kPages];
    return factories[page];
}

std::unique_ptr<QDialog> Make(Page page) { return Slot(page) ? Slot(page)() : nullptr; }

}  // namespace

void SetSourcePageFactory(PageFactory factory) { Slot(SourcePage) = std::move(factory); }
std::unique_ptr<QDialog> MakeSourcePage() { return Make(SourcePage); }

void SetResultPageFactory(PageFactory factory) { Slot(ResultPage) = std::move(factory); }
std::unique_ptr<QDialog> MakeResultPage() { return Make(ResultPage); }

void SetAnalysisPageFactory(PageFactory factory) { Slot(AnalysisPage) = std::move(factory); }
std::unique_ptr<QDialog> MakeAnalysisPage() { return Make(AnalysisPage); }

}  // namespace velm
