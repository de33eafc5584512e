/*
 * Reads the system clock as whole milliseconds since the Unix epoch, clamping times before 1970 to
 * zero.
 */
#include "engine/state.h"

#include <chrono>

namespace qd {

unsigned __int128 now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<unsigned __int128>(ms);
}

}  // namespace qd
