#pragma once
// The application object: it registers which page follows which (the pages
// of wizard/ and results/ meet only through those factories) and runs the
// main dialog.

namespace velm {

// Settings, the bridge to the GUI thread, the pages and the prompts of the
// save, and the main dialog run modally; when that returns the program ends.
class CQuendralloWindowsApp {
public:
    // Returns false: the program ends after the main dialog.
    bool InitInstance();
};

}  // namespace velm
