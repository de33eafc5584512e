/*
 * Reply passes a page call's single answer to its sink. Copies share one state, so the first
 * resolve or reject from any copy wins and later ones do nothing. Also builds the error texts and
 * JSON helpers the facilities use.
 */
#include "platform/desktop/invocation.h"

#include "platform/json_writer.h"

namespace qd {

Reply::Reply(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Reply::resolve(std::string json) const {
  // Without shared state the call does nothing.
  if (!shared_) return;
  shared_->thread.check("a page call is answered");
  if (shared_->answered) return;
  // Marked answered before the sink runs, so a sink that answers again from inside itself is
  // ignored.
  shared_->answered = true;
  if (shared_->sink) shared_->sink(true, std::move(json));
}

void Reply::reject(std::string json) const {
  if (!shared_) return;
  shared_->thread.check("a page call is answered");
  if (shared_->answered) return;
  shared_->answered = true;
  if (shared_->sink) shared_->sink(false, std::move(json));
}

// The text becomes a JSON string, so the page receives a string error.
void Reply::reject_text(std::string_view text) const { reject(json_string(text)); }

std::string not_found_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

const nlohmann::json* json_member(const nlohmann::json& object, const char* name) {
  // A non-object gives nullptr, so callers may pass any JSON value.
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace qd
