// The two scripts of the script bridge, placed into the embedded top page
// before its own script runs, and the call by which native code answers.
//
// The page script runs in the page's world and defines the bridge object
// (invoke, registerCallback, unregisterCallback) on the window. It cannot
// reach native code itself: it sends each call as a DOM event with a JSON
// text and takes answers from another DOM event.
//
// The relay script runs in the shell's isolated script world, the only world
// in which the native message handler exists. It passes call events on to the
// handler and hands the handler's reply back as an answer event; callbacks
// from native code come through the relay function as the same event. Only
// text crosses between the worlds.
//
// Every name comes from the shell settings and enters the scripts as JSON
// data, never as script text. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/desktop/shell_types.h"

namespace qd {

std::string page_bridge_script(const PageBridgeSettings& names);
std::string relay_script(const PageBridgeSettings& names);
// The script, run in the isolated world, that hands `message_json` (a
// callback message) to the relay function.
std::string relay_call(const PageBridgeSettings& names, std::string_view message_json);

}  // namespace qd
