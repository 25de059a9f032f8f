#pragma once
// What a run of the pages needs before the first page shows: the program's
// settings and texts, and the bridge from workers to the GUI thread,
// installed for the session's life. The program and the screenshot tools
// start alike through it.
#include "gui/gui_bridge.h"
#include "platform/scripted_bridge.h"

namespace velm {

class PageSession {
public:
    // On the GUI thread, once the application object exists.
    PageSession();
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    GuiBridge& GuiSide() { return bridge_; }

private:
    // Settings first: InitAppSettings runs before the bridge is built.
    struct Settings {
        Settings();
    } settings_;
    GuiBridge bridge_;
    ScopedBridge installed_{&bridge_};
};

}  // namespace velm
