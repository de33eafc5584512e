#include "platform/desktop/webkit_allocator.h"

#include <dlfcn.h>

namespace qd {

namespace {

using Switch = void (*)();

// WTF::releaseFastMallocFreeMemory() and WTF::fastDisableScavenger(), from
// WebKit's JavaScriptCore library, which the web view has loaded.
Switch find(const char* mangled_name) {
  return reinterpret_cast<Switch>(dlsym(RTLD_DEFAULT, mangled_name));
}

}  // namespace

bool release_webkit_free_memory() {
  static const Switch release = find("_ZN3WTF27releaseFastMallocFreeMemoryEv");
  if (!release) return false;
  release();
  return true;
}

bool settle_webkit_allocator() {
  // Stopped once: WebKit counts the stops, each wanting a resume of its own.
  static const bool stopped = [] {
    Switch stop_scavenger = find("_ZN3WTF20fastDisableScavengerEv");
    if (stop_scavenger) stop_scavenger();
    return stop_scavenger != nullptr;
  }();
  bool released = release_webkit_free_memory();
  return stopped && released;
}

}  // namespace qd
