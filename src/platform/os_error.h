// The operating system's error text as the player sees it: the system's message
// for errno, trailing white space removed, then " (os error N)".
#pragma once

#include <string>

namespace qd {

std::string os_error_text(int error_number);

}  // namespace qd
