/*
 * Keeps the ranks of the locks each thread holds. Taking a lock aborts unless every held rank is
 * lower and in the same group of ten.
 */
#include "engine/guarded.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qd::lock_order {

#ifdef QD_CHECK_LOCK_ORDER
namespace {
thread_local std::vector<int> held;
}

void acquire(int rank, const char* text) {
  for (int other : held) {
    // For example, holding rank 3 and taking 12 aborts, because 3/10 is 0 and 12/10 is 1.
    if (other >= rank || other / 10 != rank / 10) {
      std::fprintf(stderr, "lock order violated taking %s\n", text);
      std::abort();
    }
  }
  held.push_back(rank);
}

void release(int rank) {
  for (auto it = held.end(); it != held.begin();) {
    --it;
    if (*it == rank) {
      held.erase(it);
      return;
    }
  }
}
#else
void acquire(int, const char*) {}
void release(int) {}
#endif

}  // namespace qd::lock_order
