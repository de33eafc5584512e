// The two scripts of the script bridge, placed into the embedded top page
// before its own script runs.
//
// kPageBridgeScript runs in the page's world and defines
// window.__QUORIN_BRIDGE__ (invoke, registerCallback). It cannot reach native
// code itself: it sends each call as a DOM event with a JSON text and takes
// answers from another DOM event.
//
// kRelayScript runs in the shell's isolated script world, the only world in
// which the native message handler exists. It passes call events on to the
// handler and answers from native code (window.__quorinRelay) back as events.
// Only text crosses between the worlds.
#pragma once

namespace qd {

inline constexpr char kBridgeWorld[] = "quorin-bridge";
inline constexpr char kBridgeHandler[] = "quorinBridge";

inline constexpr char kPageBridgeScript[] = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__QUORIN_BRIDGE__')) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;
  document.addEventListener('quorin-bridge:answer', (event) => {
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
        document.dispatchEvent(new CustomEvent('quorin-bridge:call', { detail }));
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
  Object.defineProperty(window, '__QUORIN_BRIDGE__', { value: bridge });
})();
)JS";

inline constexpr char kRelayScript[] = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.quorinBridge;
  if (!handler) return;
  document.addEventListener('quorin-bridge:call', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
  window.__quorinRelay = (detail) => {
    document.dispatchEvent(new CustomEvent('quorin-bridge:answer', { detail }));
  };
})();
)JS";

}  // namespace qd
