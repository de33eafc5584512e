// Stand-in for the notification-area icon (see tests/stand_in/README.md).
#include "shell/tray.h"

namespace qd {

Status build_tray(DesktopApp&) { return {}; }

}  // namespace qd
