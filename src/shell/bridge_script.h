#pragma once
// The transport object the shell puts into every frame at document start. Its presence is how the
// page knows it runs inside the shell; the page's own script builds its client on top of it. The
// same script takes over the browser features the shell provides natively.

namespace kadenza::shell {

inline constexpr char const* kBridgeScript = R"JS((function () {
  if (window.__KADENZA__) return;
  const base = "kadenza-ipc://localhost/";
  const callbacks = new Map();
  let nextId = 1;
  async function answer(response) {
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
    const text = await response.text();
    return text.length ? JSON.parse(text) : null;
  }
  function post(key, body, headers) {
    return fetch(base + encodeURIComponent(key), { method: "POST", body, headers }).then(answer);
  }
  const bridge = {
    invoke(key, args) {
      // A plain-text body keeps the request "simple", so no CORS preflight precedes each call.
      return post(key, JSON.stringify(args === undefined ? {} : args), {});
    },
    invokeRaw(key, bytes, headers) {
      return post(key, bytes, Object.assign({ "Content-Type": "application/octet-stream" }, headers || {}));
    },
    registerCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    dispatch(id, message) {
      const fn = callbacks.get(id);
      if (fn) fn(message);
    },
  };
  Object.defineProperty(window, "__KADENZA__", { value: Object.freeze(bridge), writable: false, configurable: false });

  // The engine's own alert, confirm and print would block the page or act behind the shell's back;
  // they become native operations instead, and what the shell refuses is reported on the console.
  // None of them can wait for an answer: alert and print return at once, confirm answers no.
  const native = (key, args) => bridge.invoke(key, args).catch((error) => console.error(error));
  const text = (args) => (args.length ? String(args[0]) : "");
  window.alert = function alert(...args) {
    native("plugin:dialog|message", { message: text(args) });
  };
  window.confirm = function confirm(...args) {
    native("plugin:dialog|confirm", { message: text(args) });
    return false;
  };
  window.print = function print() {
    native("plugin:webview|print", {});
  };
})();)JS";

}
