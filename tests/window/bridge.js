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
const malformed = await bridge.invokeRaw("plugin:fs|read_text_file", new TextEncoder().encode("{not json"), { "Content-Type": "application/json" }).then(() => null, (e) => String(e));
check(typeof malformed === "string" && malformed.length > 0, "malformed JSON arguments answer an error text: " + malformed);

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

// A key that is not UTF-8 is refused with its bytes escaped, so two different keys never read
// the same; a backslash of the key is escaped too.
const rawRefusal = async (encodedKey) => (await fetch("kadenza-ipc://localhost/" + encodedKey, { method: "POST", body: "{}" })).text();
check((await rawRefusal("plugin%3Afs%7C%FF%FEopen")) === "Command plugin:fs|\\xFF\\xFEopen not allowed by ACL", "a non-UTF-8 key is refused with its bytes escaped");
check((await rawRefusal("plugin%3Afs%7C%5CxFF%FE")) === "Command plugin:fs|\\\\xFF\\xFE not allowed by ACL", "a key holding the text \\xFF reads differently");

// The engine's alert(), confirm() and print() are the shell's own: alert opens the message
// dialog; confirm and print ask for operations the grant table refuses, and say so on the console.
const logged = [];
const consoleError = console.error;
console.error = (...args) => { logged.push(args.map(String).join(" ")); };
const messagesBefore = (await test.dialogRequests()).filter((r) => r.kind === "message").length;
check(window.alert("お知らせ") === undefined, "alert returns at once");
check(window.confirm("続けますか") === false, "confirm answers no at once");
check(window.print() === undefined, "print returns at once");
const alerted = await (async () => {
  for (let i = 0; i < 500; i++) {
    const messages = (await test.dialogRequests()).filter((r) => r.kind === "message");
    if (messages.length > messagesBefore) return messages.pop();
    await test.sleep(20);
  }
  return null;
})();
check(alerted && alerted.message === "お知らせ" && alerted.messageKind === "info", "alert opens the message dialog: " + JSON.stringify(alerted));
for (const key of ["plugin:dialog|confirm", "plugin:webview|print"]) {
  const refusalText = "Command " + key + " not allowed by ACL";
  await test.waitFor(() => logged.some((line) => line.includes(refusalText)), "the console refusal of " + key).catch((e) => check(false, String(e) + ": " + JSON.stringify(logged)));
}
console.error = consoleError;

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

// Ids the page sends are checked, not cut to 32 bits: 2^32 + rid names nothing, and a channel id
// of 2^32 or 2^53 is no channel 0.
for (const rid of [2 ** 32 + menu.rid, 2 ** 32, 2 ** 53]) {
  check((await refusal("plugin:menu|items", { rid, kind: "Menu" })) === "resource id " + rid + " is invalid", "resource id " + rid + " is refused");
}
for (const id of [2 ** 32, 2 ** 32 + channel, 2 ** 53]) {
  check((await refusal("plugin:menu|new", { kind: "MenuItem", options: { text: "x" }, handler: { __kadenzaChannel: id } })) === "invalid args `handler` for command `new`: expected a channel", "channel id " + id + " is refused");
}
for (let i = 0; i < 3; i++) await test.post({ op: "activateMenuItem", value: "Window test item" });
await test.waitFor(() => events.length >= 3, "three menu events");
check(events.length === 3, "one event per choice: " + events.length);

// The window keeps the application page: navigating elsewhere (as a dropped file would) is refused.
location.href = "file://" + dir + "/secret.txt";
await test.sleep(500);
check(location.href.startsWith("kadenza://localhost/"), "the page stays the application page: " + location.href);

await test.done({ ok: failures.length === 0, failures });
