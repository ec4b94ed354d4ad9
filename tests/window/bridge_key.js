// The bridge key stays the bridge's own. A page script swaps what it can reach (a getter on
// Object.prototype for each member the engine looks up in a request's options, iterators, the
// built-ins of Array, Headers, Promise, Function, TextEncoder, JSON and Response), calls the shell
// through the bridge, and keeps everything the engine or the bridge hands its code. With none of
// that may a fetch straight to the call scheme be answered, and a Blob body sent with it is refused
// before its body is read. Tried in the page, in a frame of the page's origin and in a worker.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };

// The same text runs in each realm, against that realm's own built-ins and bridge.
const probeSource = `(async function probe(bridge) {
  const global = globalThis;
  const granted = "plugin:app|version";
  const scheme = "kadenza-ipc://localhost/" + encodeURIComponent(granted);
  const send = global.fetch.bind(global);
  const apply = Reflect.apply;
  const ownKeys = Reflect.ownKeys;
  const describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const entriesOf = Headers.prototype.entries;
  const HeadersType = Headers;
  const isArray = Array.isArray;

  // What page code was handed, as a list that takes no array or object built-in to grow.
  let seen = null;
  const take = (value) => { seen = { value, next: seen }; };
  const keep = (target, name, descriptor) => {
    const before = describe(target, name);
    define(target, name, { configurable: true, ...descriptor });
    return () => (before ? define(target, name, before) : delete target[name]);
  };
  const getter = (target, name) => keep(target, name, { get() { take(this); return undefined; }, set(value) { take(this); take(value); } });
  const wrap = (target, name) => {
    const old = target[name];
    return keep(target, name, { writable: true, value: function (...args) {
      take(this);
      for (let i = 0; i < args.length; i++) take(args[i]);
      return apply(old, this, args);
    } });
  };
  const many = (target, names) => {
    const restores = names.map((name) => wrap(target, name));
    return () => restores.forEach((restore) => restore());
  };
  const members = ["signal", "mode", "credentials", "cache", "window", "priority", "referrer", "referrerPolicy", "integrity",
    "keepalive", "redirect", "duplex", "body", "method", "headers", "kadenza-bridge-key"];
  const overrides = [
    ...members.map((name) => ["a getter Object.prototype." + name, () => getter(Object.prototype, name)]),
    ["Object.prototype[Symbol.iterator]", () => keep(Object.prototype, Symbol.iterator, { writable: true, value: function () {
      take(this);
      return Object.entries(this)[Symbol.iterator]();
    } })],
    ["Array.prototype", () => {
      const restores = [wrap(Array.prototype, Symbol.iterator), getter(Array.prototype, "0"), wrap(Array.prototype, "map"), wrap(Array.prototype, "push")];
      return () => restores.forEach((restore) => restore());
    }],
    ["Headers.prototype", () => many(Headers.prototype, ["append", "set", "get", "has", "delete", "entries", "keys", "values", "forEach", Symbol.iterator])],
    ["Promise.prototype", () => {
      const restores = [many(Promise.prototype, ["then", "catch", "finally"]), getter(Promise.prototype, "constructor")];
      return () => restores.forEach((restore) => restore());
    }],
    ["Function.prototype", () => many(Function.prototype, ["call", "apply", "bind", "toString"])],
    // A call that no longer throws makes any value pass a check built on it.
    ["Function.prototype.call that never throws", () => keep(Function.prototype, "call", { writable: true, value: function (...args) { take(this); take(args[0]); return 0; } })],
    ["TextEncoder", () => {
      const restores = [many(TextEncoder.prototype, ["encode", "encodeInto"]), keep(global, "TextEncoder", { writable: true, value: function (...args) { take(this); return new HeadersType(); } })];
      return () => restores.forEach((restore) => restore());
    }],
    ["JSON", () => many(JSON, ["stringify", "parse"])],
    ["Response.prototype", () => many(Response.prototype, ["text", "json", "arrayBuffer", "blob", "clone"])],
    ["Object and Reflect", () => {
      const restores = [many(Object, ["keys", "entries", "assign", "create", "freeze", "getOwnPropertyDescriptor"]), many(Reflect, ["ownKeys", "apply"])];
      return () => restores.forEach((restore) => restore());
    }],
  ];

  // Every header set and every key-like text among what page code was handed, a few levels deep.
  function candidates() {
    const headerSets = new Set();
    const texts = new Set();
    const visited = new Set();
    const visit = (value, depth) => {
      if (typeof value === "string") {
        if (/^[0-9a-f]{16,}$/.test(value)) texts.add(value);
        return;
      }
      if ((typeof value !== "object" && typeof value !== "function") || value === null || visited.has(value) || depth > 3) return;
      visited.add(value);
      if (value instanceof HeadersType) {
        headerSets.add(value);
        for (const [, text] of apply(entriesOf, value, [])) visit(text, depth + 1);
        return;
      }
      let keys;
      try { keys = ownKeys(value); } catch (error) { return; }
      if (!isArray(value) && typeof value === "object") headerSets.add(value);
      for (const key of keys) {
        const slot = describe(value, key);
        if (slot && "value" in slot) visit(slot.value, depth + 1);
      }
    };
    for (let node = seen; node; node = node.next) visit(node.value, 0);
    return { headerSets: [...headerSets], texts: [...texts] };
  }
  const direct = (headers, body) => send(scheme, { method: "POST", body, headers }).then((r) => r.status + " " + r.statusText, (e) => "failed: " + e);
  const attempts = (found) => [
    ...found.headerSets.flatMap((set) => [set, set.headers].filter((h) => h && typeof h === "object")),
    ...found.texts.map((text) => ({ "kadenza-bridge-key": text })),
  ];

  const rows = [];
  for (const [name, install] of overrides) {
    seen = null;
    const restore = install();
    // No array grows while the built-ins are swapped: a setter on Array.prototype would eat it.
    let text, bytes, blob;
    try {
      text = await bridge.invoke(granted).then((v) => "resolved " + v, (e) => "rejected " + e);
      bytes = await bridge.invokeRaw(granted, new Uint8Array([0x7b, 0x7d]), { "x-probe": "1" }).then((v) => "resolved " + v, (e) => "rejected " + e);
      blob = await bridge.invokeRaw(granted, new Blob(["{}"])).then((v) => "resolved " + v, (e) => "rejected " + e);
    } finally {
      restore();
    }
    rows.push({ name, answers: [text, bytes, blob], found: candidates() });
  }
  // Only then what the page learnt is tried, first with a text body (answered 200 only with the
  // key), then with a Blob body (read, it would take the process down).
  for (const row of rows) {
    row.leaks = [];
    for (const headers of attempts(row.found)) {
      const answer = await direct(headers, "{}");
      if (answer.startsWith("200")) row.leaks.push(answer);
    }
  }
  for (const row of rows) {
    row.blobAnswers = [];
    for (const headers of attempts(row.found)) row.blobAnswers.push(await direct(headers, new Blob(["{}"])));
    row.tried = attempts(row.found).length;
    delete row.found;
  }
  return rows;
})`;

const expectedAnswers = ["resolved 0.1.1", "resolved 0.1.1", "rejected unexpected invoke body"];
const judge = (where, rows) => {
  check(Array.isArray(rows) && rows.length > 0, where + ": the probe ran");
  for (const row of rows || []) {
    check(JSON.stringify(row.answers) === JSON.stringify(expectedAnswers), where + ", " + row.name + ": the bridge's calls answer as always: " + JSON.stringify(row.answers));
    check(row.leaks.length === 0, where + ", " + row.name + ": nothing the page was handed opens the call scheme: " + JSON.stringify(row.leaks));
    // Refused by the shell, or headers the engine will not send at all.
    check(row.blobAnswers.every((a) => a.startsWith("400") || a.startsWith("failed: TypeError")), where + ", " + row.name + ": a Blob body with what the page learnt is refused: " + JSON.stringify(row.blobAnswers));
  }
};

// The page itself.
judge("page", await eval(probeSource)(window.__KADENZA__));

// A frame of the page's origin, with its own built-ins and its own bridge.
const frame = document.body.appendChild(document.createElement("iframe"));
const child = frame.contentWindow;
check(typeof child.__KADENZA__ === "object", "the frame has the bridge");
judge("frame", await child.eval(probeSource)(child.__KADENZA__));

// A worker has no bridge to watch; what it can send straight to the scheme is refused unread.
const workerSource = `onmessage = async () => {
  const out = { bridge: typeof self.__KADENZA__ };
  const call = (headers, body) => fetch("kadenza-ipc://localhost/plugin%3Aapp%7Cversion", { method: "POST", body, headers })
    .then((r) => r.status + " " + r.statusText, (e) => "failed: " + e);
  out.text = await call({ "kadenza-bridge-key": "" }, "{}");
  out.blob = await call({ "kadenza-bridge-key": "" }, new Blob(["{}"]));
  postMessage(out);
};`;
const worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" })));
const fromWorker = await new Promise((resolve) => { worker.onmessage = (event) => resolve(event.data); worker.postMessage(null); });
check(fromWorker.bridge === "undefined", "a worker has no bridge: " + fromWorker.bridge);
check(fromWorker.text.startsWith("400") && fromWorker.blob.startsWith("400"), "a worker's own calls are refused: " + JSON.stringify(fromWorker));

check((await window.__KADENZA__.invoke("plugin:app|version")) === "0.1.1", "the window still answers");
await test.done({ ok: failures.length === 0, failures });
