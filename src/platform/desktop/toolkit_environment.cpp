#include "platform/desktop/toolkit_environment.h"

#include <glib.h>

#include "platform/thread_check.h"

namespace qd {

namespace {

// The window shows one small static page, painted on the CPU into shared
// memory (hardware acceleration is off, see WebWindow::build). Measured on
// WebKitGTK 2.50.6 (Debian 12).
constexpr ToolkitSwitch kSwitches[] = {
    // GDK would probe GLX when it opens the display, loading the system's GL
    // driver into the program (with Mesa, the whole of LLVM: some 20 MiB) that
    // nothing uses. Can go once GTK 4 (which probes only on demand) is the
    // toolkit.
    {"GDK_GL", "disable"},
    // WebKit would open an EGL display in the program to look for a DMA-BUF
    // renderer, loading the same driver. Can go once WebKit looks only when
    // hardware acceleration is on.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // The render node is left to WebKit. Naming no device
    // (WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/dri/none) kept WebKit from opening
    // an EGL display in the program to find one, and so the GL driver out of
    // it (about 24 MiB of the program's PSS on Xvfb, 1.45x its own figure);
    // but on 2.50 it also cost the page the desktop's dark colour scheme
    // (prefers-color-scheme stayed light under a dark GTK theme), and what the
    // player sees comes first. It can come back once WebKit follows the theme
    // with it.
    //
    // WebKit's memory-pressure monitor wakes a thread every 5 seconds to read
    // the system's memory figures, so that it can tell web processes to
    // release memory; the one web process holds a static page with next to
    // nothing to release. Can go if WebKit's monitor becomes event-driven
    // (a PSI trigger instead of polling).
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
    // JavaScriptCore (in the web process, and here for the page's messages)
    // runs without its just-in-time compilers: the page's script is small and
    // runs once every two seconds, so the interpreter serves it as well. This
    // spares the compilers' executable memory and code, some 5 MiB, and leaves
    // no memory that is both writable and executable in either process. Stays
    // while the page is this small.
    {"JSC_useJIT", "0"},
    // Its garbage collector marks on one thread: with helpers, each collection
    // of the page's small heap started and ended a handful of helper threads,
    // some ten wake-ups a second more in the web process, for nothing. Stays
    // while the page's heap is this small.
    {"JSC_numberOfGCMarkers", "1"},
};

}  // namespace

std::span<const ToolkitSwitch> toolkit_switches() { return kSwitches; }

void prepare_toolkit_environment() {
  check_single_threaded("the toolkit's environment is set");
  for (const ToolkitSwitch& entry : toolkit_switches()) g_setenv(entry.name, entry.value, FALSE);
}

}  // namespace qd
