/*
 * Builds the page-side scripts of the desktop bridge and the snippet that delivers answers to
 * them. The page script sends each call as a JSON document event and settles its promise when an
 * answer event with the same id arrives. The relay script forwards call events to a webkit message
 * handler, dispatches its string replies as answer events, and stores its answer function under
 * the relay name. Both scripts get their names by putting a JSON object in place of NAMES.
 */
#include "platform/desktop/bridge_scripts.h"

#include "platform/json_writer.h"

namespace qd {

namespace {

// The early return and the non-writable property keep a second injection from replacing the bridge
// and orphaning pending calls. Calls and callbacks draw ids from one counter, and an answer with
// an unknown id is ignored.
constexpr std::string_view kPageBridgeScript = R"JS(((names) => {
  if (Object.prototype.hasOwnProperty.call(window, names.object)) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;
  document.addEventListener(names.events + ':answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    if (message.kind === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value); else call.reject(message.value);
    } else if (message.kind === 'callback') {
      const fn = callbacks.get(message.id);
      if (fn) fn(message.value);
    }
  });
  const bodyOf = (args) => {
    if (args instanceof ArrayBuffer) return { raw: Array.from(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { raw: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { args: args === undefined ? {} : args };
  };
  const bridge = Object.freeze({
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let detail;
        try {
          detail = JSON.stringify(Object.assign({ id, cmd: String(command) }, bodyOf(args)));
        } catch (error) {
          reject(String(error));
          return;
        }
        pending.set(id, { resolve, reject });
        document.dispatchEvent(new CustomEvent(names.events + ':call', { detail }));
      });
    },
    registerCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  });
  Object.defineProperty(window, names.object, { value: bridge });
})(NAMES);
)JS";

// On a page without the named message handler it does nothing, so calls there stay pending.
// Rejected handler replies are dropped.
constexpr std::string_view kRelayScript = R"JS(((names) => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[names.handler];
  if (!handler) return;
  const answer = (detail) => {
    document.dispatchEvent(new CustomEvent(names.events + ':answer', { detail }));
  };
  document.addEventListener(names.events + ':call', (event) => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage(event.detail).then((detail) => {
      if (typeof detail === 'string') answer(detail);
    }, () => {});
  });
  window[names.relay] = answer;
})(NAMES);
)JS";

// `script` with its one NAMES placeholder replaced by the names as a JSON object.
std::string with_names(std::string_view script, const PageBridgeSettings& names) {
  std::string json;
  JsonWriter(json)
      .begin_object()
      .key("object")
      .string(names.object)
      .key("events")
      .string(names.events)
      .key("handler")
      .string(names.handler)
      .key("relay")
      .string(names.relay)
      .end_object();
  constexpr std::string_view kPlaceholder = "NAMES";
  // Searches from the end, where each script passes NAMES as its argument; neither script holds
  // the word anywhere else.
  std::size_t at = script.rfind(kPlaceholder);
  std::string out(script.substr(0, at));
  out += json;
  out += script.substr(at + kPlaceholder.size());
  return out;
}

}  // namespace

std::string page_bridge_script(const PageBridgeSettings& names) {
  return with_names(kPageBridgeScript, names);
}

std::string relay_script(const PageBridgeSettings& names) {
  return with_names(kRelayScript, names);
}

std::string relay_call(const PageBridgeSettings& names, std::string_view message_json) {
  std::string relay;
  append_json_string(relay, names.relay);
  // The relay name and the message both go in as JSON string literals. The snippet calls the relay
  // only if the page defined it, and hands it the message text, which the page script then parses.
  std::string script = "window[" + relay + "] && window[" + relay + "](";
  append_json_string(script, message_json);
  script += ");";
  return script;
}

}  // namespace qd
