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

// Frames whose content the page makes itself: srcdoc and blob: have the page's origin, data: an
// opaque one.
// Each tries the same features as it loads and reports back; only the page's own origin may call
// the shell.
const madeFrames = [
  { tag: "srcdoc枠", origin: "page", load: (frame, html) => { frame.srcdoc = html; } },
  { tag: "blob枠", origin: "page", load: (frame, html) => { frame.src = URL.createObjectURL(new Blob([html], { type: "text/html" })); } },
  { tag: "data枠", origin: "opaque", load: (frame, html) => { frame.src = "data:text/html;charset=utf-8," + encodeURIComponent(html); } },
];
const madeContent = (tag) => `<script>
const results = { tag: ${JSON.stringify(tag)}, bridge: typeof window.__KADENZA__ };
results.alert = alert(results.tag) === undefined;
results.confirm = confirm(results.tag) === false;
results.print = print() === undefined;
const call = window.__KADENZA__ ? window.__KADENZA__.invoke("plugin:dialog|message", { message: results.tag + "の呼び出し" }) : Promise.reject("no bridge");
call.then(() => "ran", () => "refused").then((outcome) => { results.call = outcome; parent.postMessage(results, "*"); });
</script>`;
const madeReports = {};
const allReported = new Promise((resolve) => window.addEventListener("message", (event) => {
  if (event.data && event.data.tag) madeReports[event.data.tag] = event.data;
  if (madeFrames.every((made) => madeReports[made.tag])) resolve();
}));
for (const made of madeFrames) {
  const frame = document.createElement("iframe");
  made.load(frame, madeContent(made.tag));
  document.body.appendChild(frame);
}
await Promise.race([allReported, test.sleep(5000)]);
await test.sleep(300);
const madeMessages = (await messages()).map((m) => m.message);
for (const made of madeFrames) {
  const report = madeReports[made.tag];
  check(report !== undefined, made.tag + " loads and reports back");
  if (!report) continue;
  check(report.bridge === "object", made.tag + " has the shell's page scripts: " + report.bridge);
  for (const feature of ["alert", "confirm", "print"])
    check(report[feature] === true, made.tag + "'s " + feature + " returns at once");
  const callable = made.origin === "page";
  check(report.call === (callable ? "ran" : "refused"), made.tag + "'s call: " + report.call);
  for (const message of [made.tag, made.tag + "の呼び出し"])
    check(madeMessages.includes(message) === callable, made.tag + (callable ? " opens" : " opens no") + " message dialog " + message + ": " + JSON.stringify(madeMessages));
}

// The shell replaces no prompt(): each of the three above reaches the engine, whose dialog the
// shell stops (none is shown); nothing else reaches it.
const engine = await test.engineDialogs();
const expected = [{ kind: "prompt", message: "名前" }, { kind: "prompt", message: "名前" }, { kind: "prompt", message: "よその枠" }];
const same = engine.length === expected.length && engine.every((d, i) => d.kind === expected[i].kind && d.message === expected[i].message && d.shown === false);
check(same, "only the three prompts reached the engine's print window or script dialogs: " + JSON.stringify(engine));

// The window itself stays on the application's page, whatever address a page script sends it to.
const page = location.href;
window.stillHere = true;
const blobPage = URL.createObjectURL(new Blob(["<p>blob</p>"], { type: "text/html" }));
for (const address of ["data:text/html,<p>data</p>", blobPage, "about:srcdoc"]) {
  location.href = address;
  await test.sleep(500);
  check(window.stillHere === true && location.href === page, "the window stays on its page after going to " + address + ": " + location.href);
}
const committed = await test.committedPages();
check(committed.length === 1 && committed[0] === page, "the window committed its page only: " + JSON.stringify(committed));
await test.done({ ok: failures.length === 0, failures });
