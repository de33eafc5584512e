// Stand-in for the notification-area icon (see tests/stand_in/README.md).
#pragma once

#include "platform/desktop/desktop_app.h"
#include "platform/result.h"

namespace qd {

Status build_tray(DesktopApp& app);

}  // namespace qd
