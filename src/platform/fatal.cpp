#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace qd {

void fatal(std::string_view reason) {
  std::fwrite(reason.data(), 1, reason.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // std::_Exit, not std::exit: other threads (the stream, the poller, the
  // heartbeat, GLib's workers) are still running, and static destructors or
  // atexit handlers would tear down objects they use. Only standard error is
  // flushed: another stream may be held by a thread blocked in a write.
  std::_Exit(kFatalExitStatus);
}

}  // namespace qd
