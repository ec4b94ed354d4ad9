// Child frames get the top frame's behaviour: their alert(), confirm(), print() and prompt() return
// at once, none reaches the engine's own print window or script dialogs, and their calls to the
// shell are judged by their origin like the top frame's.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const messages = async () => (await test.dialogRequests()).filter((r) => r.kind === "message");
const before = (await messages()).length;

// A frame of the page's own origin, as a page script would make one.
const frame = document.body.appendChild(document.createElement("iframe"));
const child = frame.contentWindow;
const logged = [];
child.console.error = (...args) => { logged.push(args.map(String).join(" ")); };
check(child.alert("子フレーム") === undefined, "the child frame's alert returns at once");
check(child.confirm("続けますか") === false, "the child frame's confirm answers no at once");
check(child.print() === undefined, "the child frame's print returns at once");
check(child.prompt("名前", "既定") === null, "the child frame's prompt answers null at once");
check(window.prompt("名前", "既定") === null, "the top frame's prompt answers null at once");
let shown = [];
for (let i = 0; i < 250 && shown.length === 0; i++) {
  shown = (await messages()).slice(before);
  if (shown.length === 0) await test.sleep(20);
}
check(shown.length === 1 && shown[0].message === "子フレーム", "the child frame's alert opens the shell's message dialog: " + JSON.stringify(shown));
for (const key of ["plugin:dialog|confirm", "plugin:webview|print"]) {
  const refusal = "Command " + key + " not allowed by ACL";
  await test.waitFor(() => logged.some((line) => line.includes(refusal)), "the child frame's console refusal of " + key, 5000)
    .catch((e) => check(false, String(e) + ": " + JSON.stringify(logged)));
}

// A frame of another origin: the application's page in a sandbox, so its origin is opaque. The
// driver's probe tries the same features in it, and one call to the shell, which must not run.
const foreign = document.createElement("iframe");
foreign.name = "kadenza-probe";
foreign.setAttribute("sandbox", "allow-scripts allow-modals");
foreign.src = location.origin + "/index.html";
const reported = new Promise((resolve) => window.addEventListener("message", (event) => resolve(event.data), { once: true }));
document.body.appendChild(foreign);
const results = await Promise.race([reported, test.sleep(5000).then(() => null)]);
check(results !== null, "the foreign frame reports back");
if (results) {
  check(results.bridge === "object", "the foreign frame has the shell's page scripts: " + results.bridge);
  for (const feature of ["alert", "confirm", "prompt", "print"])
    check(results[feature] === true, "the foreign frame's " + feature + " returns at once");
  check(results.call === "refused", "the foreign frame's call is refused: " + results.call);
}
await test.sleep(300);
const after = (await messages()).slice(before);
check(!after.some((m) => m.message.includes("よその")), "no message dialog for the foreign frame: " + JSON.stringify(after));

// The shell replaces no prompt(): each of the three above reaches the engine, whose dialog the
// shell stops (none is shown); nothing else reaches it.
const engine = await test.engineDialogs();
const expected = [{ kind: "prompt", message: "名前" }, { kind: "prompt", message: "名前" }, { kind: "prompt", message: "よその枠" }];
const same = engine.length === expected.length && engine.every((d, i) => d.kind === expected[i].kind && d.message === expected[i].message && d.shown === false);
check(same, "only the three prompts reached the engine's print window or script dialogs: " + JSON.stringify(engine));
await test.done({ ok: failures.length === 0, failures });
