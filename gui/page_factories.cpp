#include "gui/page_factories.h"

namespace velm {
namespace {

PageFactory& SourceFactory() {
    static PageFactory factory;
    return factory;
}

PageFactory& ResultFactory() {
    static PageFactory factory;
    return factory;
}

PageFactory& AnalysisFactory() {
    static PageFactory factory;
    return factory;
}

std::unique_ptr<QDialog> Make(const PageFactory& factory) { return factory ? factory() : nullptr; }

}  // namespace

void SetSourcePageFactory(PageFactory factory) { SourceFactory() = std::move(factory); }
std::unique_ptr<QDialog> MakeSourcePage() { return Make(SourceFactory()); }

void SetResultPageFactory(PageFactory factory) { ResultFactory() = std::move(factory); }
std::unique_ptr<QDialog> MakeResultPage() { return Make(ResultFactory()); }

void SetAnalysisPageFactory(PageFactory factory) { AnalysisFactory() = std::move(factory); }
std::unique_ptr<QDialog> MakeAnalysisPage() { return Make(AnalysisFactory()); }

}  // namespace velm
