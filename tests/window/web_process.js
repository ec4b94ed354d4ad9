// A lost web process brings the application's page back: the window's web process is killed as
// the kernel kills one, and the page loads again, fresh, and answers through the bridge. The
// scenario runs again with each load (rerun=1) and goes on from what it stashed in the driver.
// Killed a third time within the minute, the application ends instead (the runner checks how).
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const page = "kadenza://localhost/index.html";
const stage = (await test.stash()) || { kills: 0 };

check(window.leftOver === undefined, "the page is a fresh one");
window.leftOver = true;
const answer = await window.__KADENZA__.invoke("plugin:app|version").then((v) => v, (e) => "rejected " + e);
check(answer === "0.1.1", "the bridge answers after " + stage.kills + " kills: " + answer);
const committed = await test.committedPages();
check(committed.length === stage.kills + 1 && committed.every((uri) => uri === page), "the window committed its page once per load: " + JSON.stringify(committed));
await test.report({ kills: stage.kills, ok: failures.length === 0, failures });
if (failures.length) await test.done({ ok: false, failures });

stage.kills += 1;
await test.stash(stage);
const killed = await test.killWebProcess();
// Not reached while the kill works: this document's process is gone.
await test.done({ ok: false, failures: ["the web process was not killed: " + JSON.stringify(killed)] });
