// Invocation: one call of the page, as the web-view shell hands it to a
// facility or to the program's command dispatcher, and its Reply.
//
// A Reply answers the page's call exactly once: resolve with a JSON text, or
// reject with a JSON text as the error value (a sentence travels as a JSON
// string). Later answers are dropped. Reply is cheap to copy (all copies
// share one answer) and must be answered on the thread that made it, the
// event-loop thread that owns the web view; work done elsewhere posts its
// answer there first. Debug and test builds check it (thread_check.h).
//
// The shell's own error texts (command not found, invalid argument, refused)
// are made here so that every layer words them alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_check.h"

namespace qd {

class StateStore;

class Reply {
 public:
  // `sink(ok, json)` receives the one answer.
  using Sink = std::function<void(bool ok, std::string json)>;

  Reply() = default;
  explicit Reply(Sink sink);

  void resolve(std::string json) const;
  void reject(std::string json) const;
  // Rejects with `text` written as one JSON string.
  void reject_text(std::string_view text) const;

 private:
  struct Shared {
    Sink sink;
    bool answered = false;
    ThreadCheck thread;
  };
  std::shared_ptr<Shared> shared_;
};

// The arguments of a call: a JSON value, or raw bytes when the page sent a
// byte buffer instead of JSON arguments.
struct InvokeBody {
  nlohmann::json json;
  std::optional<std::vector<std::uint8_t>> raw;
};

struct Invocation {
  std::string command;
  InvokeBody body;
  Reply reply;
  std::string window_label;
  std::string webview_label;
  const StateStore* store = nullptr;
};

// "Command <name> not found"
std::string not_found_text(std::string_view command);
// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason);
// The member `name` of a JSON object, or nullptr when `object` is no object or
// has no such member.
const nlohmann::json* json_member(const nlohmann::json& object, const char* name);
// What a reply carries for a JSON value that is one string.
std::string json_string(std::string_view text);

}  // namespace qd
