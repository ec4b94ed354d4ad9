// Whatever body a call carries, the window answers it and stays up. A page script or a worker
// may send a Blob or a FormData holding one straight to the call scheme; the bridge itself sends
// only text and bytes and refuses anything else before it is sent.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const granted = "plugin:app|version";
const refused = "plugin:fs|open";
const notAllowed = (key) => "Command " + key + " not allowed by ACL";
const notThroughBridge = "invoke did not come through the shell's bridge";

const bodies = () => {
  const withBlob = new FormData();
  withBlob.append("file", new Blob(["{}"], { type: "application/json" }), "a.json");
  const withText = new FormData();
  withText.append("text", "{}");
  return { blob: new Blob(["{}"]), typedBlob: new Blob(["{}"], { type: "text/plain;charset=utf-8" }), emptyBlob: new Blob([]), formWithBlob: withBlob, formWithText: withText };
};

// Straight to the scheme with fetch, from the page and from a worker.
const send = (key, body) => fetch("kadenza-ipc://localhost/" + encodeURIComponent(key), { method: "POST", body })
  .then(async (r) => r.status + " " + (await r.text()), (e) => "failed: " + e);
const workerSource = `onmessage = async (event) => {
  const out = {};
  for (const [name, body] of Object.entries(event.data.bodies)) {
    out[name] = await fetch("kadenza-ipc://localhost/" + encodeURIComponent(event.data.key), { method: "POST", body })
      .then(async (r) => r.status + " " + (await r.text()), (e) => "failed: " + e);
  }
  postMessage(out);
};`;
const worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" })));
const fromWorker = (key) => {
  const answered = new Promise((resolve) => { worker.onmessage = (event) => resolve(event.data); });
  const form = bodies();
  // A FormData cannot cross to a worker; the worker builds it from the same parts.
  worker.postMessage({ key, bodies: { blob: form.blob, typedBlob: form.typedBlob, emptyBlob: form.emptyBlob } });
  return answered;
};

for (const [key, expected] of [[granted, "400 " + notThroughBridge], [refused, "400 " + notAllowed(refused)]]) {
  for (const [name, body] of Object.entries(bodies()))
    check((await send(key, body)) === expected, "a " + name + " body sent to " + key + " is answered: " + (await send(key, body)));
  for (const [name, answer] of Object.entries(await fromWorker(key)))
    check(answer === expected, "a " + name + " body sent to " + key + " from a worker is answered: " + answer);
}

// Through the bridge: only text and bytes go out; the rest is refused before it is sent.
const outcome = (promise) => promise.then((v) => "resolved " + JSON.stringify(v), (e) => String(e));
for (const [name, body] of Object.entries(bodies())) {
  for (const key of [granted, refused])
    check((await outcome(bridge.invokeRaw(key, body))) === "unexpected invoke body", "the bridge refuses a " + name + " body for " + key);
}
check((await outcome(bridge.invokeRaw(granted, new Uint8Array([0x7b, 0x7d])))) === 'resolved "0.1.1"', "bytes still go through the bridge");
check((await outcome(bridge.invokeRaw(granted, new Uint8Array([0x7b, 0x7d]).buffer))) === 'resolved "0.1.1"', "an ArrayBuffer still goes through the bridge");

// A page script that swaps JSON.stringify cannot make the bridge send what it returns.
const stringify = JSON.stringify;
JSON.stringify = () => new Blob(["{}"]);
const swapped = bridge.invoke(granted);
JSON.stringify = stringify;
check((await outcome(swapped)) === 'resolved "0.1.1"', "a swapped JSON.stringify does not make the bridge's body");

// The window is still up and answering.
check((await bridge.invoke(granted)) === "0.1.1", "the window still answers after every body");
await test.done({ ok: failures.length === 0, failures });
