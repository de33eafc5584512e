// Waiting on the default GLib main context, for tests that run GTK, WebKit or
// GDBus on the test thread: D-Bus replies, page scripts' answers and window
// changes arrive only while it is pumped. Test thread only (the thread that
// owns the default context).
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace qd::test {

// Pumps the default main context until `done` holds or `limit` passes; true
// when `done` holds. A 10 ms tick wakes the loop, so a condition that another
// thread or process makes true (a file, a server's count) is seen within it.
// The limit is generous: WebKit may take 20 s to start on a busy machine.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// Lets queued work run for `span` (for checking that nothing happens).
inline void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  pump_until([end] { return std::chrono::steady_clock::now() >= end; }, span);
}

}  // namespace qd::test
