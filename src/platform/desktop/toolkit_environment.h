// The environment switches of GTK, WebKitGTK and JavaScriptCore that the
// program sets for itself: all of them in one place, each with its reason, the
// WebKitGTK version on which it was measured and when it can go.
//
// prepare_toolkit_environment() is the first call of `main`, before anything
// starts a thread: setenv beside a getenv on another thread (the HTTP client's
// proxy variables, the keyring look-up) is undefined behaviour in the C
// library. Test programs that run the shell call it before their first test
// for the same reason. Builds with the thread checks (thread_check.h) end the
// program when another thread already runs. A value that the user has set
// stays as it is.
#pragma once

#include <span>

namespace qd {

struct ToolkitSwitch {
  const char* name;
  const char* value;
};

// The switches that prepare_toolkit_environment() sets, in that order.
std::span<const ToolkitSwitch> toolkit_switches();

void prepare_toolkit_environment();

}  // namespace qd
