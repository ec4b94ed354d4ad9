// The bridge end to end: real transport, access check, dialogs (scripted), file scope, files, menu.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const refusal = async (key, args) => {
  try { await bridge.invoke(key, args); return null; } catch (e) { return String(e); }
};
const bytesEqual = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
const dir = test.env.dir;

check(typeof bridge === "object" && bridge !== null, "the shell injects its bridge object");

// Version
check((await bridge.invoke("plugin:app|version")) === "0.1.1", "version answers 0.1.1");

// Open, then read the picked file's exact bytes (BOM and an invalid UTF-8 byte included).
await test.answerOpen(dir + "/bom_invalid.srt");
const picked = await bridge.invoke("plugin:dialog|open", { options: { multiple: false, filters: [{ name: "Subtitles", extensions: ["srt"] }] } });
check(picked === dir + "/bom_invalid.srt", "open answers the picked path: " + JSON.stringify(picked));
const read = await bridge.invoke("plugin:fs|read_text_file", { path: picked });
const expected = [0xef, 0xbb, 0xbf, 0x31, 0x0a, 0xff, 0xfe, 0x41, 0x0d, 0x0a];
check(read instanceof Uint8Array && bytesEqual(Array.from(read), expected), "read_text_file answers the bytes unchanged: " + JSON.stringify(Array.from(read || [])));

// A cancel answers null and allows nothing.
await test.answerOpen(null);
check((await bridge.invoke("plugin:dialog|open", { options: {} })) === null, "a cancelled open answers null");

// A path never picked is refused.
const secret = dir + "/secret.txt";
check((await refusal("plugin:fs|read_text_file", { path: secret })) === "forbidden path: " + secret, "an unpicked path is refused");
check((await refusal("plugin:fs|read_text_file", { path: dir + "/bom_invalid.srt/../secret.txt" })) !== null, "traversal from a picked file is refused");

// Save, then write exactly the sent bytes.
const target = dir + "/out.xlsx";
await test.answerSave(target);
const saved = await bridge.invoke("plugin:dialog|save", { options: { defaultPath: "name.xlsx", filters: [{ name: "Excel Workbook", extensions: ["xlsx"] }] } });
check(saved === target, "save answers the chosen path");
const payload = new Uint8Array(70000).map((_, i) => (i * 31) & 0xff);
await bridge.invokeRaw("plugin:fs|write_file", payload, { path: encodeURIComponent(target), options: "{}" });
const back = await bridge.invoke("plugin:fs|read_text_file", { path: target });
check(bytesEqual(Array.from(back), Array.from(payload)), "write_file writes exactly the sent bytes");

// Bad input to the write: no path header, a path that is not UTF-8.
check((await bridge.invokeRaw("plugin:fs|write_file", payload, {}).then(() => null, (e) => String(e))) === "missing file path", "a write without a path header is refused");
check((await bridge.invokeRaw("plugin:fs|write_file", payload, { path: "%FF%FE" }).then(() => null, (e) => String(e))) === "path is not a valid UTF-8", "a non-UTF-8 path is refused");
// Malformed JSON arguments are an error text, not a crash.
const malformed = await fetch("kadenza-ipc://localhost/" + encodeURIComponent("plugin:fs|read_text_file"), { method: "POST", body: "{not json", headers: { "Content-Type": "application/json" } });
check(!malformed.ok && (await malformed.text()).length > 0, "malformed JSON arguments answer an error text");

// A message dialog completes once dismissed (the scripted backend dismisses at once).
check((await bridge.invoke("plugin:dialog|message", { message: "本文", title: "題", kind: "ERROR" })) === null, "message completes");
const shown = (await test.dialogRequests()).filter((r) => r.kind === "message").pop();
check(shown && shown.message === "本文" && shown.title === "題" && shown.messageKind === "error", "message passes text, title and kind: " + JSON.stringify(shown));

// The access check and the not-found text.
check((await refusal("plugin:fs|open", { path: target })) === "Command plugin:fs|open not allowed by ACL", "plugin:fs|open is refused by the grant table");
check((await refusal("plugin:fs|scope-app-index", {})) === "Command scope-app-index not found", "a granted key without a handler is not found");
for (const key of ["plugin:fs|read", "plugin:fs|seek", "plugin:fs|fstat", "plugin:dialog|confirm", "plugin:webview|print", "plugin:opener|open_url", "plugin:APP|version", "nonsense"]) {
  check((await refusal(key, {})) === "Command " + key + " not allowed by ACL", key + " is refused by the grant table");
}

// A menu item's channel delivers one event per choice, in order.
const events = [];
const channel = bridge.registerCallback((event) => events.push(event));
const menu = await bridge.invoke("plugin:menu|create_default");
const item = await bridge.invoke("plugin:menu|new", { kind: "MenuItem", options: { text: "Window test item" }, handler: { __kadenzaChannel: channel } });
const entries = await bridge.invoke("plugin:menu|items", { rid: menu.rid, kind: "Menu" });
const submenus = entries.filter((e) => e.kind === "Submenu");
check(submenus.length >= 1, "the default menu has submenus");
await bridge.invoke("plugin:menu|insert", { rid: submenus[submenus.length - 1].rid, kind: "Submenu", items: [{ rid: item.rid, kind: "MenuItem" }], position: 0 });
await bridge.invoke("plugin:menu|set_as_app_menu", { rid: menu.rid });
for (let i = 0; i < 3; i++) await test.post({ op: "activateMenuItem", value: "Window test item" });
await test.waitFor(() => events.length >= 3, "three menu events");
check(events.length === 3, "one event per choice: " + events.length);

// The window keeps the application page: navigating elsewhere (as a dropped file would) is refused.
location.href = "file://" + dir + "/secret.txt";
await test.sleep(500);
check(location.href.startsWith("kadenza://localhost/"), "the page stays the application page: " + location.href);

await test.done({ ok: failures.length === 0, failures });
