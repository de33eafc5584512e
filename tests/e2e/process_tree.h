// The processes a program started, read from /proc: for the tests that look
// at WebKit's helper processes (their sockets, their memory) or end the web
// process to see the page come back. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qd::test {

// The processes started by `pid`, their children, and so on.
inline std::vector<pid_t> descendants_of(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // pid, parent
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (command) state ppid ...": the command may hold blanks and brackets.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (state == 'Z') continue;
    parent_of.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> found{pid};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [child, parent] : parent_of)
      if (parent == found[i]) found.push_back(child);
  }
  found.erase(found.begin());
  return found;
}

// The live web process that `pid` started (its kernel name is cut to
// "WebKitWebProces"), or none.
inline std::optional<pid_t> web_process_of(pid_t pid) {
  for (pid_t child : descendants_of(pid)) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "WebKitWebProces") return child;
  }
  return std::nullopt;
}

}  // namespace qd::test
