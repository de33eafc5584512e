/*
 * Fills a string of the requested size from getrandom, looping because one call may return fewer
 * bytes than asked or be interrupted by a signal before any are written.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qd {

std::string secure_random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(bytes.data() + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("secure random source failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace qd
