// Reads and writes files of the sizes given through the bridge, several times each, and reports
// the median milliseconds, and what sending the same bytes to a scheme that answers at once costs
// the web engine alone; the runner times the same work with plain file I/O for the ratio.
const sizes = test.env.sizes.split(",").map(Number);
const runs = Number(test.env.runs || 5);
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const bridge = window.__KADENZA__;
const results = [];
for (const size of sizes) {
  const path = test.env.dir + "/bench-" + size + ".bin";
  await test.answerSave(path);
  await bridge.invoke("plugin:dialog|save", { options: {} });
  const data = new Uint8Array(size).map((_, i) => i & 0xff);
  const writes = [], reads = [], engine = [];
  for (let i = 0; i < runs; i++) {
    // The web engine's own share: the same body to the driver's scheme, which answers unread.
    let t = performance.now();
    await fetch("kadenza-probe://localhost/", { method: "POST", body: data });
    engine.push(performance.now() - t);
    t = performance.now();
    await bridge.invokeRaw("plugin:fs|write_file", data, { path: encodeURIComponent(path), options: "{}" });
    writes.push(performance.now() - t);
    t = performance.now();
    const back = await bridge.invoke("plugin:fs|read_text_file", { path });
    reads.push(performance.now() - t);
    if (back.length !== size) throw new Error("short read");
  }
  results.push({ size, write: median(writes), read: median(reads), engine: median(engine) });
}
await test.done({ ok: true, results });
