/*
 * Writes the reason to standard error, then ends the process with the fatal exit status.
 */
#include "platform/fatal.h"

#include <cstdio>

#include "platform/process_end.h"

namespace qd {

void fatal(std::string_view reason) {
  std::fwrite(reason.data(), 1, reason.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  end_process(kFatalExitStatus);
}

}  // namespace qd
