#include "shell/window_events.h"

namespace qd {

void handle_close_request(AppWindow& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::kCloseRequested) return;
  event.prevent_close();
  (void)window.hide();  // a failure leaves the window as it was
}

}  // namespace qd
