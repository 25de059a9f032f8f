#pragma once
// A rich-text document as the preview pane shows it: the reader's
// paragraphs, runs and tables (engine/rtf_text.h) put into a QTextDocument
// through QTextCursor with their character, block and table formats, so
// that the document's words only ever become text, never markup. Needs only
// Qt's GUI module and may run on any thread: the document is the caller's.
#include <QTextDocument>
#include <functional>

#include "engine/rtf_text.h"

namespace velm {

// Twips (1/1440 inch) in a pixel of 96 to the inch.
inline constexpr double kTwipsPerPixel = 15.0;

// Replaces what out holds with rtf. Undo is turned off: a preview is read
// only. cancelled, when given, is asked now and then; once it says so, the
// filling stops and the result is false.
bool FillTextDocument(QTextDocument& out, const RtfDocument& rtf, const std::function<bool()>& cancelled = {});

}  // namespace velm
