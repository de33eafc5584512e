/*
 * Runs a worker body, printing any escaping exception so nothing leaves this noexcept function.
 */
#pragma once

#include <cstdio>

namespace qd {

template <class F>
void run_worker(F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fputs("worker thread stopped\n", stderr);
  }
}

}  // namespace qd
