// Large call bodies never hold up the window: one sent to a key the grant table refuses is answered
// without being read, and while a granted one arrives the window's main loop keeps running, the
// page's timers keep ticking and a small call is answered. How long the main loop stands still is
// judged beside the same body sent to the driver's own scheme, which answers without reading it:
// the web engine's own share, which the shell cannot avoid.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const size = 256 * 1024 * 1024;
const body = new Uint8Array(size).fill(0x5a);
const outcome = (promise) => promise.then(() => null, (e) => String(e));

await test.longestStall();
const probe = await fetch("kadenza-probe://localhost/", { method: "POST", body }).then((r) => r.status, (e) => String(e));
check(probe === 200, "the driver's scheme answers: " + probe);
const engineStall = await test.longestStall();
// Reading the body on the main loop would add several times the engine's share.
const stallLimit = 2 * engineStall + 500;

const refused = await outcome(bridge.invokeRaw("plugin:fs|open", body, {}));
check(refused === "Command plugin:fs|open not allowed by ACL", "the ungranted key is refused: " + refused);
const refusedStall = await test.longestStall();
check(refusedStall < stallLimit, "the window stood still " + refusedStall + " ms for a refused body, the engine alone " + engineStall + " ms");

const target = test.env.dir + "/large.bin";
await test.answerSave(target);
await bridge.invoke("plugin:dialog|save", { options: {} });
let ticks = 0;
const timer = setInterval(() => ticks++, 10);
const order = [];
await test.longestStall();
const write = outcome(bridge.invokeRaw("plugin:fs|write_file", body, { path: encodeURIComponent(target) })).then((e) => { order.push("write"); return e; });
await test.sleep(50);
const version = await bridge.invoke("plugin:app|version");
order.push("version");
const ticksBeforeAnswer = ticks;
const written = await write;
clearInterval(timer);
const writeStall = await test.longestStall();
check(written === null, "the large write succeeds: " + written);
check(version === "0.1.1", "the small call is answered: " + version);
check(order.join(", ") === "version, write", "the small call is answered while the large write is under way: " + order.join(", "));
check(ticksBeforeAnswer > 0, "the page's timer ticks while the large body arrives");
check(writeStall < stallLimit, "the window stood still " + writeStall + " ms while a large body arrived, the engine alone " + engineStall + " ms");
await test.done({ ok: failures.length === 0, failures, check: "large", file: target, size, stalls: { engineStall, refusedStall, writeStall } });
