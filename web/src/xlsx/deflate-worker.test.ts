import { afterAll, describe, expect, test } from "vitest";
import type { SpottingRow } from "../srt";
import { layoutWorkbook } from "../workbook";
import { Deflater, localDeflaters, type Compressed, type Deflaters, type DeflateStream } from "./deflate";
import { NEW_WORKER_BYTES, SizedDeflate, WARM_WORKER_BYTES } from "./deflate-pool";
import { RemoteDeflate, serveDeflate, WARM_UP, type DeflatePort } from "./deflate-worker";
import { writeXlsx } from "./write";

// The worker's side served on one end of a real message channel, the page's side on the other: the
// same messages and transfers as with a Worker, in this thread.
const channels: MessageChannel[] = [];
function channelWorker(): DeflatePort {
  const channel = new MessageChannel();
  channels.push(channel);
  serveDeflate(channel.port1 as unknown as DeflatePort);
  return channel.port2 as unknown as DeflatePort;
}
const released: boolean[] = [];
const channelDeflaters: Deflaters = {
  open: (headLater) => new RemoteDeflate(channelWorker(), headLater, (reusable) => released.push(reusable)),
};
afterAll(() => {
  for (const { port1, port2 } of channels) {
    port1.close();
    port2.close();
  }
});

// Each chunk is written, as the serialiser writes it, into a buffer the stream can spare or a fresh one.
async function compressed(deflaters: Deflaters, chunks: Uint8Array[], head?: Uint8Array): Promise<Compressed> {
  const stream: DeflateStream = deflaters.open(head !== undefined);
  const size = Math.max(1, ...chunks.map((chunk) => chunk.length));
  for (const chunk of chunks) {
    const spare = stream.spare();
    const buffer = spare && spare.length >= chunk.length ? spare : new Uint8Array(size);
    buffer.set(chunk);
    stream.push(buffer.subarray(0, chunk.length));
    const caughtUp = stream.caughtUp();
    if (caughtUp) await caughtUp;
  }
  stream.end(head);
  return stream.result;
}

function concat(chunks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  chunks.reduce((p, chunk) => (out.set(chunk, p), p + chunk.length), 0);
  return out;
}

const encoder = new TextEncoder();
const KIB64 = 1 << 16;

function bytes(length: number, seed = 1): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0, x = seed; i < length; i++, x = (x * 1103515245 + 12345) >>> 0) out[i] = 0x41 + ((x >>> 16) % 26);
  return out;
}

function split(data: Uint8Array, size: number): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  for (let p = 0; p < data.length; p += size) chunks.push(data.slice(p, p + size));
  return chunks;
}

// Worksheet-like markup in 64 KiB chunks, as the serialiser hands it over.
function sheetLike(megabytes: number): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  let row = 1;
  for (let total = 0; total < megabytes * 1e6; ) {
    let text = "";
    while (text.length < KIB64 - 200) {
      text += `<row r="${row}" spans="1:8"><c r="A${row}" s="2"><v>${row}</v></c><c r="F${row}" s="3" t="s"><v>${(row * 7919) % 50021}</v></c></row>`;
      row++;
    }
    chunks.push(encoder.encode(text));
    total += text.length;
  }
  return chunks;
}

describe("a part compressed in a worker", () => {
  const HEAD = encoder.encode('<?xml version="1.0"?>\n<sst count="3" uniqueCount="2">');
  test.each([
    ["nothing", () => [], undefined],
    ["nothing after a head", () => [], HEAD],
    ["one byte", () => [new Uint8Array([0x3c])], undefined],
    ["one byte after a head", () => [new Uint8Array([0x3c])], HEAD],
    ["an empty chunk between two others", () => [bytes(10), new Uint8Array(0), bytes(10, 2)], undefined],
    ["64 KiB less one", () => [bytes(KIB64 - 1)], undefined],
    ["64 KiB", () => [bytes(KIB64)], undefined],
    ["64 KiB and one, in 64 KiB chunks", () => split(bytes(KIB64 + 1), KIB64), undefined],
    ["three times 64 KiB in uneven chunks", () => split(bytes(3 * KIB64, 3), 40_000), undefined],
    ["three times 64 KiB in uneven chunks after a head", () => split(bytes(3 * KIB64, 3), 40_000), HEAD],
    ["about 40 MB of worksheet markup", () => sheetLike(40), undefined],
  ])("%s: the same stream, CRC and length as the whole compressed at once", { timeout: 60_000 }, async (_, make, head) => {
    const chunks = make();
    const whole = new Deflater();
    whole.push(concat(head ? [head, ...chunks] : chunks));
    const expected = whole.finish();
    for (const deflaters of [localDeflaters, channelDeflaters]) {
      const { data, crc, size } = await compressed(deflaters, chunks, head);
      expect([crc, size]).toEqual([expected.crc, expected.size]);
      expect(Buffer.from(data).equals(Buffer.from(expected.data))).toBe(true);
    }
  });

  test("one worker serves one stream after another", async () => {
    const port = channelWorker();
    for (const data of [bytes(100_000), bytes(7, 9), bytes(0)]) {
      const stream = new RemoteDeflate(port, false, () => {});
      const expected = await compressed(localDeflaters, [data]);
      stream.push(data);
      stream.end();
      expect(await stream.result).toEqual(expected);
    }
  });

  test("a stream sent to a worker asked to warm up is served after the warm-up, to the same bytes", async () => {
    const port = channelWorker();
    const data = bytes(100_000);
    const expected = await compressed(localDeflaters, [data]);
    for (let i = 0; i < 2; i++) {
      port.postMessage(WARM_UP, []);
      const stream = new RemoteDeflate(port, false, () => {});
      stream.push(data.slice());
      stream.end();
      expect(await stream.result).toEqual(expected);
    }
  });

  test("the chunks' buffers move to the worker and come back to be written into again", async () => {
    const stream = channelDeflaters.open(false);
    for (let i = 0; i < 64; i++) {
      const chunk = bytes(KIB64, i);
      stream.push(chunk);
      expect(chunk.byteLength).toBe(0);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const back: ArrayBufferLike[] = [];
    for (let spare = stream.spare(); spare; spare = stream.spare()) back.push(spare.buffer);
    stream.end();
    await stream.result;
    expect(back.length).toBeGreaterThan(32);
    expect(back.every((buffer) => buffer.byteLength === KIB64)).toBe(true);
  });
});

// Parts sized as the pool sizes them, with a warmed worker to hand out or none; `moved` records
// whether each part went to a worker.
function sizedDeflaters(warmWorker: boolean, moved: boolean[]): Deflaters {
  return {
    open(headLater) {
      const at = moved.push(false) - 1;
      const workerFor = (bytes: number) => {
        if (bytes < (warmWorker ? WARM_WORKER_BYTES : NEW_WORKER_BYTES)) return null;
        moved[at] = true;
        return channelWorker();
      };
      return new SizedDeflate(headLater, workerFor, () => {});
    },
  };
}


const SIZED_HEAD = encoder.encode('<?xml version="1.0"?>\n<sst count="3" uniqueCount="2">');

describe("a part kept on the page's thread or moved to a worker by its size", () => {
  test.each([
    ["empty", 0, true, false],
    ["one byte", 1, true, false],
    ["just below the warm worker's size", WARM_WORKER_BYTES - 1, true, false],
    ["at the warm worker's size", WARM_WORKER_BYTES, true, true],
    ["a few chunks past it", 5 * 65536 + 17, true, true],
    ["a few chunks, no warm worker", 5 * 65536 + 17, false, false],
    ["past a new worker's size", NEW_WORKER_BYTES + 65536, false, true],
  ])("%s: the same stream, CRC and length on either path", { timeout: 60_000 }, async (_, size, warmWorker, toWorker) => {
    const data = concat(sheetLike(size / 1e6 + 0.001)).slice(0, size);
    for (const head of [undefined, SIZED_HEAD]) {
      const whole = new Deflater();
      whole.push(head ? new Uint8Array([...head, ...data]) : data);
      const expected = whole.finish();
      const moved: boolean[] = [];
      const stream = sizedDeflaters(warmWorker, moved).open(head !== undefined);
      for (let p = 0; p < data.length; p += 65536) stream.push(data.slice(p, p + 65536));
      stream.end(head);
      const { data: deflated, crc, size: length } = await stream.result;
      expect(moved).toEqual([toWorker]);
      expect([crc, length]).toEqual([expected.crc, expected.size]);
      expect(Buffer.from(deflated).equals(Buffer.from(expected.data))).toBe(true);
    }
  });
});

describe("the package with its large parts compressed in workers", () => {
  const moment = new Date("2024-05-06T07:08:09Z");
  const clock = () => moment;
  const row = (i: number, dialog: string): SpottingRow => ({
    no: String(i),
    startTimecode: "",
    endTimecode: "",
    startSmpte: `00:00:${String(i % 60).padStart(2, "0")};00`,
    endSmpte: `00:01:${String(i % 60).padStart(2, "0")};12`,
    durationSmpte: "00:01:00;12",
    startFrame: 0,
    endFrame: 0,
    durationFrames: 0,
    dialog,
  });
  const rows = (count: number) =>
    Array.from({ length: count }, (_, i) => row(i + 1, i % 7 === 3 ? `<i>心の声 ${i}</i>\nThat was close.` : `Line ${i}\nさようなら、また明日。`));

  test.each([
    ["no data rows", 0],
    ["one row", 1],
    ["rows past several 64 KiB chunks", 3000],
  ])("%s: the same bytes as with every part compressed on this thread", async (_, count) => {
    const workbook = { ...layoutWorkbook(rows(count)), created: moment };
    const here = await writeXlsx(workbook, clock, localDeflaters);
    const there = await writeXlsx(workbook, clock, channelDeflaters);
    expect(Buffer.from(there).equals(Buffer.from(here))).toBe(true);
  });

  // One row leaves both parts on the page's thread; 3,000 rows move the worksheet, and with a warm
  // worker the shared strings as well.
  test.each([
    ["one row", 1, true, [false, false]],
    ["3,000 rows with warm workers", 3000, true, [true, true]],
    ["3,000 rows without", 3000, false, [false, false]],
  ])("%s, parts sized between this thread and workers: the same bytes as with every part compressed on this thread", { timeout: 60_000 }, async (_, count, warmWorker, expectedMoves) => {
    const workbook = { ...layoutWorkbook(rows(count)), created: moment };
    const here = await writeXlsx(workbook, clock, localDeflaters);
    const moved: boolean[] = [];
    const there = await writeXlsx(workbook, clock, sizedDeflaters(warmWorker, moved));
    expect(moved).toEqual(expectedMoves);
    expect(Buffer.from(there).equals(Buffer.from(here))).toBe(true);
  });

  test("a failure while the cells are written gives both open streams up and fails the package", async () => {
    const rowOf = (value: number) => ({ values: [value, "x"], alignments: [] });
    const workbook = {
      created: moment,
      worksheet: { name: "S", columns: [{ key: "a", width: 6 }], rowCount: 2, rows: [rowOf(1), rowOf(Number.POSITIVE_INFINITY)] },
    };
    released.length = 0;
    await expect(writeXlsx(workbook, clock, channelDeflaters)).rejects.toThrow(RangeError);
    expect(released).toEqual([false, false]);
  });
});
