/*
 * Settings' constructor runs InitAppSettings before the bridge member is built.
 */
#include "gui/page_session.h"

#include "gui/app_state.h"

namespace velm {

PageSession::Settings::Settings() { InitAppSettings(); }

PageSession::PageSession() = default;

}  // namespace velm
