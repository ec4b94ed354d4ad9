#pragma once
// The transport object the shell puts into every page at document start. Its presence is how the
// page knows it runs inside the shell; the page's own script builds its client on top of it.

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
})();)JS";

}
