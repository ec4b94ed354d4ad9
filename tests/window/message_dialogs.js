// The shell's message dialogs, the user's own GTK ones, open one after another: a loop of alerts
// returns at once, then each message waits until the one before is closed, and the window keeps
// drawing and answering all the while. A message call completes when its own dialog is closed.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const count = 1000;
const stallLimit = 500;

await test.longestStall();
let returned = 0;
for (let i = 0; i < count; i++) if (window.alert("お知らせ " + i) === undefined) returned++;
check(returned === count, "every alert returns at once: " + returned);
check([window.confirm("一"), window.confirm("二")].every((answer) => answer === false), "each confirm answers no");
const calls = ["呼び出し 0", "呼び出し 1", "呼び出し 2"];
const completed = new Set();
for (const message of calls) bridge.invoke("plugin:dialog|message", { message }).then(() => completed.add(message));

const expected = new Set([...Array.from({ length: count }, (_, i) => "お知らせ " + i), ...calls]);
const seen = [];
let mostOpen = 0;
let longestStall = 0;
let early = [];
for (let step = 0; step < expected.size; step++) {
  let open = [];
  for (let tries = 0; tries < 500 && open.length === 0; tries++) {
    open = await test.messageDialogs();
    if (open.length === 0) await test.sleep(10);
  }
  mostOpen = Math.max(mostOpen, open.length);
  longestStall = Math.max(longestStall, await test.longestStall());
  if (open.length === 0) break;
  // A call's own dialog is still open, so the call has not completed.
  early = early.concat(open.filter((message) => completed.has(message)));
  seen.push(await test.closeMessageDialog());
  if (step % 100 === 0) test.progress("message " + step + ", at most " + mostOpen + " open, longest stall " + longestStall + " ms");
}
await test.sleep(100);
longestStall = Math.max(longestStall, await test.longestStall());
check(mostOpen === 1, "one message dialog open at a time, at most " + mostOpen);
check(seen.length === expected.size && new Set(seen).size === expected.size && seen.every((m) => expected.has(m)), "every message shown once: " + seen.length);
check((await test.messageDialogs()).length === 0, "no dialog is left open");
check(early.length === 0, "no message call completes before its dialog is closed: " + early.join(", "));
await test.waitFor(() => completed.size === calls.length, "the message calls to complete", 5000).catch((e) => check(false, String(e)));
check(longestStall < stallLimit, "the main loop answered within " + stallLimit + " ms throughout; longest stall " + longestStall + " ms");
await test.done({ ok: failures.length === 0, failures, longestStall, mostOpen });
