#include "platform/thread_check.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fatal.h"

namespace qd {

#ifdef QD_CHECK_THREADS

namespace {

// The threads of this process, by id, from /proc/self/task.
std::vector<long> thread_ids() {
  std::vector<long> ids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.push_back(std::strtol(entry->d_name, nullptr, 10));
  }
  ::closedir(tasks);
  return ids;
}

// The threads that the shared libraries started as they were loaded, before
// any code of the program ran (JavaScriptCore's heap scavenger): taken by a
// static initialiser, which runs after the libraries' own.
const std::vector<long>& threads_at_load() {
  static const std::vector<long> ids = thread_ids();
  return ids;
}
[[maybe_unused]] const bool kThreadsAtLoadTaken = !threads_at_load().empty();

}  // namespace

void ThreadCheck::check(const char* what) const {
  if (std::this_thread::get_id() == owner_) return;
  fatal(std::string("thread rule broken: ") + what + " on a thread other than its own");
}

void check_single_threaded(const char* what) {
  const std::vector<long>& at_load = threads_at_load();
  const long caller = ::gettid();
  int started = 0;
  for (long id : thread_ids()) {
    if (id != caller && std::find(at_load.begin(), at_load.end(), id) == at_load.end()) ++started;
  }
  if (started == 0) return;
  fatal(std::string("thread rule broken: ") + what + " while " + std::to_string(started) +
        " other thread(s) of the program run, where only the main thread may run");
}

#else

void ThreadCheck::check(const char*) const {}
void check_single_threaded(const char*) {}

#endif

}  // namespace qd
