// The update exchange through the bridge: a manifest or arguments nested too deeply are refused,
// check answers the record, download_and_install streams its events in order and installs the
// verified archive over the bundle.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;

const refusal = (promise) => promise.then(() => null, (e) => String(e));

// A manifest nested 100,000 levels deep is refused as unreadable; the application lives on.
const checked = test.env.endpoint.replace("{{target}}", "darwin").replace("{{arch}}", "x86_64").replace("{{current_version}}", "0.1.1");
const deep = await refusal(bridge.invoke("plugin:updater|check", { headers: [["X-Kadenza-Test", "deep-manifest"]] }));
check(deep === "error decoding response body for url (" + checked + ")", "a deeply nested manifest is refused: " + deep);
// So are arguments nested that deep.
const deepArgsText = await refusal(bridge.invokeRaw("plugin:updater|check", '{"headers":' + "[".repeat(100000) + "]".repeat(100000) + "}", { "Content-Type": "text/plain;charset=UTF-8" }));
check(deepArgsText === "invalid args for command `check`: nested deeper than 512 levels", "deeply nested arguments are refused: " + deepArgsText);

const record = await bridge.invoke("plugin:updater|check", {});
check(record && record.version === "0.2.0", "check answers the newer release: " + JSON.stringify(record));
check(record && record.currentVersion === "0.1.1", "the record names the running version");
check(record && typeof record.rid === "number", "the pending update has a resource id");
check(record && record.body === "新しいリリース", "the notes come through");

const events = [];
const channel = bridge.registerCallback((event) => events.push(event));
await bridge.invoke("plugin:updater|download_and_install", { rid: record.rid, onEvent: { __kadenzaChannel: channel } });
await test.waitFor(() => events.some((e) => e.event === "Finished"), "the Finished event");
const kinds = events.map((e) => e.event);
check(kinds[0] === "Started", "Started comes first: " + kinds.join(","));
check(kinds[kinds.length - 1] === "Finished", "Finished comes last");
check(kinds.slice(1, -1).length > 0 && kinds.slice(1, -1).every((k) => k === "Progress"), "only Progress in between");
const total = events.filter((e) => e.event === "Progress").reduce((sum, e) => sum + e.data.chunkLength, 0);
check(events[0].data && total === events[0].data.contentLength, "progress adds up to the content length: " + total + " vs " + JSON.stringify(events[0].data));

// The same pending update cannot be replayed after it was consumed... or can; either way no crash.
await test.done({ ok: failures.length === 0, failures, check: "bundle", bundle: test.env.bundle });
