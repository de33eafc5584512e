/*
 * Turns a page call into work for the engine: match picks one of three commands by name, take_text
 * pulls each text argument out of the call's JSON object, and the state handle comes from the
 * shell's store. The body then runs on the command thread, or on the event loop for a status
 * query. Each body's result goes back as a closure that the event loop runs to resolve or reject
 * the page's call. The handle and the reply are copied into those closures, so they stay usable
 * after dispatch_command returns.
 */
#include "shell/dispatch.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "engine/pairing.h"
#include "platform/desktop/state_store.h"

namespace qd {

namespace {

// The commands dispatch_command knows; match maps names onto them and the final switch picks a
// body for each.
enum class Command { kStatus, kSetLogPath, kClaimPairing };

// Byte for byte, as `name == candidate` for each name in turn: the names have
// different lengths, so the length picks the only candidate (an unknown name of
// another length costs one switch) and a memcmp of that many bytes settles it.
std::optional<Command> match(std::string_view name) {
  auto is = [&](std::string_view candidate) {
    return std::memcmp(name.data(), candidate.data(), candidate.size()) == 0;
  };
  switch (name.size()) {
    case 12:
      if (is("set_log_path")) return Command::kSetLogPath;
      break;
    case 13:
      if (is("claim_pairing")) return Command::kClaimPairing;
      break;
    case 16:
      if (is("divediziz_status")) return Command::kStatus;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Names the JSON kind for the "expected a string, found ..." sentence. take_text calls it only for
// non-strings; binary or discarded values fall to "another value".
const char* json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "another value";
  }
}

// The text argument `key`, or the shell's argument error naming it.
Result<std::string> take_text(const Invocation& call, const char* key) {
  // A raw body has no keys, so any argument of such a call is rejected with this sentence rather
  // than as missing.
  if (call.body.raw) {
    return fail(
        invalid_argument_text(call.command, key, "the call carried raw bytes, not JSON arguments"));
  }
  const nlohmann::json& args = call.body.json;
  // find is only used on an object; a body such as [1, 2] for set_log_path is reported as "missing
  // required key path".
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return fail(
        invalid_argument_text(call.command, key, std::string("missing required key ") + key));
  }
  if (!it->is_string()) {
    return fail(invalid_argument_text(call.command, key,
                                      std::string("expected a string, found ") + json_kind(*it)));
  }
  return it->get<std::string>();
}

// Runs on the command thread and returns the closure the event loop runs later: a success resolves
// the call with the JSON text null, a failure rejects it with the status's sentence. The reply is
// captured by value, so the closure does not depend on the Invocation.
CommandThread::Answer settle(const Reply& reply, const Status& status) {
  if (status) return [reply] { reply.resolve("null"); };
  return [reply, text = status.error()] { reply.reject_text(text); };
}

}  // namespace

// A function-local static, so it is built once, on first use. It is the lasting object that
// dispatch_command's default argument refers to; each lambda forwards to the engine function of
// the same name.
const CommandBodies& engine_command_bodies() {
  static const CommandBodies bodies{
      [](DivedizizState& state) { return divediziz_status(state); },
      [](const std::string& path, DivedizizState& state) { return set_log_path(path, state); },
      [](const std::string& server_url, const std::string& pairing_code, DivedizizState& state) {
        return claim_pairing(server_url, pairing_code, state);
      },
  };
  return bodies;
}

// Returns true once the call has been answered or queued. Argument errors are checked before the
// state, so a call with a bad argument and no state reports the argument.
bool dispatch_command(Invocation& call, CommandThread& runner, const CommandBodies& bodies) {
  std::optional<Command> command = match(call.command);
  if (!command) return false;

  std::string first;
  std::string second;
  if (*command == Command::kSetLogPath || *command == Command::kClaimPairing) {
    // The first text argument of either command goes to `first`. For claim_pairing, a missing
    // serverUrl is reported before pairingCode is looked at.
    auto taken = take_text(call, *command == Command::kSetLogPath ? "path" : "serverUrl");
    if (!taken) {
      call.reply.reject_text(taken.error());
      return true;
    }
    first = std::move(*taken);
  }
  if (*command == Command::kClaimPairing) {
    auto taken = take_text(call, "pairingCode");
    if (!taken) {
      call.reply.reject_text(taken.error());
      return true;
    }
    second = std::move(*taken);
  }
  // No store, no StateHandle in it, or an empty handle all give the same "state not managed"
  // rejection.
  const StateHandle* handle = call.store ? call.store->try_get<StateHandle>() : nullptr;
  if (!handle || !*handle) {
    call.reply.reject_text(
        invalid_argument_text(call.command, "state", "state not managed by the application"));
    return true;
  }

  StateHandle state = *handle;
  Reply reply = call.reply;
  switch (*command) {
    case Command::kStatus:
      // Only short copies under its locks: answered at once on the event loop
      // unless an earlier call is still waiting for its answer.
      runner.run_or_submit([state, reply, body = bodies.status]() -> CommandThread::Answer {
        std::string json = status_json(body(*state));
        return [reply, json = std::move(json)] { reply.resolve(json); };
      });
      break;
    case Command::kSetLogPath:
      // set_log_path and claim_pairing always go through submit, so their bodies never run on the
      // event loop; the arguments are moved into the closure.
      runner.submit([state, reply, body = bodies.set_log_path, path = std::move(first)] {
        return settle(reply, body(path, *state));
      });
      break;
    case Command::kClaimPairing:
      runner.submit([state, reply, body = bodies.claim_pairing, url = std::move(first),
                     code = std::move(second)] { return settle(reply, body(url, code, *state)); });
      break;
  }
  return true;
}

}  // namespace qd
