// What the first page left in the shell does not reach the page that a lost web process brings
// back. The first page starts an update download that the server holds half-way, makes menu
// objects of its own, and has its web process killed; the fresh page then checks, case by case,
// that the menu holds one update item of its own, that the first page's resources name nothing,
// and that the held download's remaining events and its late answer reach none of its callbacks.
// Then the fresh page reloads itself, and what it made is not the next page's either.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const updateItem = "アップデートを確認…";
const refusal = (promise) => promise.then((value) => "answered " + JSON.stringify(value), (e) => String(e));
const updateItems = async () => (await test.post({ op: "menuLabels" })).filter((label) => label === updateItem).length;
const stage = (await test.stash()) || { kills: 0 };

// Whatever the page registers at start, it has done once its menu is the application menu.
for (let tries = 0; (await updateItems()) === 0; tries++) {
  if (tries > 1000) await test.done({ ok: false, failures: ["the page never put its update item into the menu"] });
  await test.sleep(20);
}

if (stage.reloaded) {
  const outcome = await refusal(bridge.invoke("plugin:menu|items", { rid: stage.menu, kind: "Menu" }));
  check(outcome === "resource id " + stage.menu + " is invalid", "the reloaded page's menu: " + outcome);
  const atCommit = await test.post({ op: "menusAtCommit" });
  check(atCommit.length === 3 && atCommit[2].length === 0, "the reloaded page's menu left with it: " + JSON.stringify(atCommit));
  await test.done({ ok: stage.failures.length + failures.length === 0, failures: stage.failures.concat(failures) });
}

if (stage.kills === 0) {
  const record = await bridge.invoke("plugin:updater|check", {});
  const events = [];
  const channel = bridge.registerCallback((event) => events.push(event));
  bridge.invoke("plugin:updater|download_and_install", { rid: record.rid, onEvent: { __kadenzaChannel: channel }, headers: [["X-Kadenza-Test", "hold"]] });
  await test.waitFor(() => events.some((e) => e.event === "Progress"), "the first half of the download");
  const menu = await bridge.invoke("plugin:menu|create_default");
  const item = await bridge.invoke("plugin:menu|new", { kind: "MenuItem", options: { text: "前のページの項目" }, handler: { __kadenzaChannel: channel } });
  await test.stash({ kills: 1, channel, update: record.rid, menu: menu.rid, item: item.rid });
  await test.killWebProcess();
  await test.done({ ok: false, failures: ["the web process was not killed"] });
}

// The fresh page's callbacks up to the first page's download channel: each one the stale events
// could land on.
const stray = [];
let last = 0;
while (last < stage.channel) {
  const id = bridge.registerCallback((event) => stray.push({ id, event }));
  last = id;
}
check(last === stage.channel, "the fresh page reuses the download channel's id " + stage.channel + ": " + last);
check((await updateItems()) === 1, "the menu holds one update item: " + JSON.stringify(await test.post({ op: "menuLabels" })));
// Before the fresh page ran, the window showed no menu item of the page that was gone, whose
// choice would have gone to a callback number of that page.
const atCommit = await test.post({ op: "menusAtCommit" });
check(atCommit.length === 2 && atCommit[1].length === 0, "the earlier page's menu left with it: " + JSON.stringify(atCommit));

const invalid = (rid) => "resource id " + rid + " is invalid";
const cases = [
  ["the first page's menu", () => bridge.invoke("plugin:menu|items", { rid: stage.menu, kind: "Menu" }), invalid(stage.menu)],
  ["the first page's menu item", () => bridge.invoke("plugin:menu|set_as_app_menu", { rid: stage.item }), invalid(stage.item)],
  ["the first page's pending update", () => bridge.invoke("plugin:updater|download", { rid: stage.update, onEvent: { __kadenzaChannel: 0 } }), invalid(stage.update)],
];
for (const [what, call, expected] of cases) {
  const outcome = await refusal(call());
  check(outcome === expected, what + ": " + outcome);
}

// The held download goes on: its remaining events and its answer, after the install, belong to
// the page that is gone.
await test.post({ op: "writeText", value: { path: test.env.hold, text: "go\n" } });
const version = test.env.bundle + "/Contents/VERSION";
for (let tries = 0; (await test.post({ op: "readText", value: version })) !== "0.2.0\n"; tries++) {
  if (tries > 1000) await test.done({ ok: false, failures: ["the held download never installed"] });
  await test.sleep(20);
}
check(await bridge.invoke("plugin:app|version") === "0.1.1", "the bridge answers after the held download ended");
check(stray.length === 0, "no event of the first page reached a callback of this one: " + JSON.stringify(stray));

// The update item is this page's: choosing it runs this page's check, which now finds no release
// on the server and says so.
check(await test.post({ op: "activateMenuItem", value: updateItem }), "the update item can be chosen");
const failed = "アップデートを確認できませんでした";
for (let tries = 0; !(await test.post({ op: "dialogRequests" })).some((r) => r.title === failed); tries++) {
  if (tries > 1000) { check(false, "the update item's check did not reach this page"); break; }
  await test.sleep(20);
}
check(stray.length === 0, "nothing of the first page reached this one after the menu choice: " + JSON.stringify(stray));
const menu = await bridge.invoke("plugin:menu|create_default");
await test.stash({ reloaded: true, menu: menu.rid, failures });
location.reload();
