#pragma once
// The transport object the shell puts into every frame at document start. Its presence is how the
// page knows it runs inside the shell; the page's own script builds its client on top of it. The
// same script takes over the browser features the shell provides natively.
//
// Every call it sends carries the run's bridge key, which only this script knows: the shell reads a
// call's body only then. A body holding a Blob (from a page script or a worker that fetches the
// scheme itself) cannot be read in the application's process at all, as the web engine resolves
// blob references only where the blobs live, and asking for one there crashes; the bridge sends
// only text and bytes.
//
// The key never sits where a page script can reach it: the script runs in strict mode, uses only
// built-ins taken before any page script runs (called through bound functions, so a swapped
// Function.prototype.call changes nothing), and hands the engine options and headers without a
// prototype, so no getter or iterator a page script puts on Object.prototype is ever called with
// them. What it gives back to page code (answers, promises) holds no key.

#include <string>
#include <string_view>

namespace kadenza::shell {

inline constexpr std::string_view kBridgeKeyHeader = "kadenza-bridge-key";
inline constexpr std::string_view kNotThroughBridge = "invoke did not come through the shell's bridge";
inline constexpr std::string_view kUnreadableBody = "unexpected invoke body";
inline constexpr std::string_view kPageGone = "the page that made this call is gone";

inline constexpr char const* kBridgeScript = R"JS((function () {
  "use strict";
  if (window.__KADENZA__) return;
  const base = "kadenza-ipc://localhost/";
  const send = window.fetch.bind(window);
  const encode = encodeURIComponent;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const withoutPrototype = Object.create.bind(Object, null);
  const namesOf = Object.keys;
  const callBound = Function.prototype.bind.bind(Function.prototype.call);
  const then = callBound(Promise.prototype.then);
  const bufferLength = callBound(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get);
  const reject = Promise.reject.bind(Promise);
  const keyHeader = "__KEY_HEADER__";
  const key = "__BRIDGE_KEY__";
  const unreadable = "__UNREADABLE_BODY__";
  function isBuffer(value) {
    try {
      bufferLength(value);
      return true;
    } catch (error) {
      return false;
    }
  }
  const callbacks = new Map();
  let nextId = 1;
  async function answer(response) {
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
    const text = await response.text();
    return text.length ? JSON.parse(text) : null;
  }
  // A header record of our own: the page's headers copied in, as data properties.
  function headerRecord(contentType, from) {
    const record = withoutPrototype();
    if (contentType) record["Content-Type"] = contentType;
    if (from) {
      const names = namesOf(from);
      for (let i = 0; i < names.length; i++) record[names[i]] = from[names[i]];
    }
    return record;
  }
  function post(command, body, headers) {
    headers[keyHeader] = key;
    const options = withoutPrototype();
    options.method = "POST";
    options.body = body;
    options.headers = headers;
    return then(send(base + encode(command), options), answer);
  }
  const bridge = {
    invoke(command, args) {
      return post(command, stringify(args === undefined ? {} : args), headerRecord());
    },
    invokeRaw(command, bytes, headers) {
      if (typeof bytes !== "string" && !isView(bytes) && !isBuffer(bytes)) return reject(unreadable);
      return post(command, bytes, headerRecord("application/octet-stream", headers));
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
  const native = (command, args) => then(bridge.invoke(command, args), undefined, (error) => console.error(error));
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
  // Only the user closes the window: a page script's close would leave it showing a page that
  // loads nothing more.
  Object.defineProperty(window, "close", { value: function close() {}, writable: false, configurable: false });

  // A frame's srcdoc is loaded as a blob: of the same markup, which has the same origin. The
  // engine cannot tell a frame's srcdoc load from the window's, so the shell refuses both, and a
  // refused frame keeps an empty document that never gets these scripts.
  const makeURL = URL.createObjectURL;
  const MarkupBlob = Blob;
  function loadSrcdoc(frame) {
    if (!(frame instanceof HTMLIFrameElement) || !frame.hasAttribute("srcdoc")) return;
    const markup = frame.getAttribute("srcdoc");
    frame.removeAttribute("srcdoc");
    frame.src = makeURL(new MarkupBlob([markup], { type: "text/html" }));
  }
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") loadSrcdoc(record.target);
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        loadSrcdoc(node);
        for (const frame of node.querySelectorAll("iframe[srcdoc]")) loadSrcdoc(frame);
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["srcdoc"] });
})();)JS";

// The bridge script for one run, holding that run's key.
inline std::string bridge_script(std::string_view key)
{
    std::string script = kBridgeScript;
    auto fill = [&script](std::string_view placeholder, std::string_view value) {
        script.replace(script.find(placeholder), placeholder.size(), value);
    };
    fill("__KEY_HEADER__", kBridgeKeyHeader);
    fill("__BRIDGE_KEY__", key);
    fill("__UNREADABLE_BODY__", kUnreadableBody);
    return script;
}

}
