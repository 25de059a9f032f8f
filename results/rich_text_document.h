#pragma once
// A rich-text document as the preview pane shows it: the reader's
// paragraphs, runs, tables and pictures (engine/formats/rtf_text.h) put into a
// QTextDocument through QTextCursor with their character, block and table
// formats, so that the document's words only ever become text, never
// markup. PNG and JPEG pictures are decoded as the picture preview decodes
// a file (bounded) and become images of the document; a picture Qt cannot
// decode keeps its place as an empty frame of its size. Needs only Qt's GUI
// module and may run on any thread: the document is the caller's.
#include <QTextDocument>
#include <QTextFormat>
#include <cstdint>
#include <functional>

#include "engine/formats/rtf_text.h"

namespace velm {

// Twips (1/1440 inch) in a pixel of 96 to the inch.
inline constexpr double kTwipsPerPixel = 15.0;
// The pixels of all the pictures one document decodes; the pictures beyond
// are shown as empty frames.
inline constexpr int64_t kMaxDocumentPicturePixels = int64_t(32) << 20;
// The object type of an empty picture frame: a character whose format's
// ImageWidth and ImageHeight are the frame's size.
inline constexpr int kEmptyPictureFrame = QTextFormat::UserObject + 1;

// Replaces what out holds with rtf. Undo is turned off: a preview is read
// only. cancelled, when given, is asked now and then; once it says so, the
// filling stops and the result is false.
bool FillTextDocument(QTextDocument& out, const RtfDocument& rtf, const std::function<bool()>& cancelled = {});

}  // namespace velm
