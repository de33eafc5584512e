// Stand-in for the web-view shell's application (see its header).
#include <cstdlib>

#include "platform/desktop/desktop_app.h"

namespace qd {

void DesktopApp::exit(int status) { std::exit(status); }

}  // namespace qd
