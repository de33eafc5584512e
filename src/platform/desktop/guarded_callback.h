// guarded_callback: runs a hook of the program from a GLib or WebKit callback
// of the desktop shell. An exception must not cross into C code, and a hook
// that lets one out leaves the shell in no state to go on: the process ends
// through fatal() with the place and the exception's text. Event-loop thread.
#pragma once

#include <exception>
#include <string>

#include "platform/fatal.h"

namespace qd {

template <class F>
void guarded_callback(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    fatal(std::string(where) + ": " + e.what());
  } catch (...) {
    fatal(std::string(where) + ": unknown error");
  }
}

}  // namespace qd
