import { describe, expect, test } from "vitest";
import { unzipSync } from "fflate";
import { crc32 } from "./crc32";
import { ZipWriter, deflateRawLevel6, msdosTimeDate } from "./zip";
import { THEME_XML } from "./theme";
import { readPackage, runPython, zlibDeflateRaw } from "../../tests/workbook/package-reader";

const encoder = new TextEncoder();

/** Deterministic pseudo-random bytes. */
function noise(length: number, seed: number): Uint8Array {
  const out = new Uint8Array(length);
  let x = seed >>> 0;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

function subtitleText(cues: number): string {
  const parts: string[] = [];
  for (let i = 0; i < cues; i++) {
    parts.push(`<row r="${i + 2}"><c r="A${i + 2}"><v>${i + 1}</v></c><c r="F${i + 2}" t="s"><v>${(i * 7919) % 5003}</v></c></row>`);
  }
  return parts.join("");
}

describe("raw DEFLATE", () => {
  // The peer is zlib itself (Debian's, through Python), at the same settings.
  test.each([
    ["a short text", encoder.encode("Hello, Hello, Hello!")],
    ["the theme", encoder.encode(THEME_XML)],
    ["a worksheet-like text of 2 MB", encoder.encode(subtitleText(30000))],
    ["incompressible bytes", noise(300_000, 7)],
    ["one repeated byte", new Uint8Array(1_000_000).fill(0x41)],
    ["mixed Japanese text", encoder.encode("ありがとう\nさようなら、また明日。".repeat(5000))],
  ])("%s gives the bytes zlib gives", (_, data) => {
    expect(Buffer.from(deflateRawLevel6(data)).equals(Buffer.from(zlibDeflateRaw(data)))).toBe(true);
  });

  test("input fed in uneven chunks gives the same stream as input fed whole", () => {
    const data = encoder.encode(subtitleText(30000) + "ありがとう".repeat(20000));
    const chunks: Uint8Array[] = [];
    for (let p = 0, k = 1; p < data.length; p += k, k = (k * 7 + 13) % 100_003) chunks.push(data.subarray(p, p + k));
    expect(Buffer.from(deflateRawLevel6(chunks)).equals(Buffer.from(zlibDeflateRaw(data)))).toBe(true);
  });
});

describe("crc32", () => {
  test.each([
    ["", 0],
    ["a", 0xe8b7be43],
    ["123456789", 0xcbf43926],
  ])("%j", (text, crc) => {
    expect(crc32(encoder.encode(text))).toBe(crc);
  });

  test("continues a running checksum", () => {
    const data = noise(100, 5);
    expect(crc32(data.subarray(37), crc32(data.subarray(0, 37)))).toBe(crc32(data));
  });

  test("agrees with zlib on lengths around the eight-byte stride", () => {
    const data = noise(1037, 3);
    const lengths = [1, 7, 8, 9, 15, 16, 17, 1037];
    const script =
      "import sys, zlib\nd = sys.stdin.buffer.read()\nprint(' '.join(str(zlib.crc32(d[:n])) for n in map(int, sys.argv[1:])))";
    const expected = runPython(script, data, lengths.map(String)).toString().trim().split(" ").map(Number);
    expect(lengths.map((n) => crc32(data.subarray(0, n)))).toEqual(expected);
  });
});

describe("MS-DOS time and date", () => {
  test.each([
    ["2024-05-06T07:08:09.999Z", (7 << 11) | (8 << 5) | 4, (44 << 9) | (5 << 5) | 6],
    ["1980-01-01T00:00:00Z", 0, (1 << 5) | 1],
    ["2099-12-31T23:59:59Z", (23 << 11) | (59 << 5) | 29, (119 << 9) | (12 << 5) | 31],
  ])("%s, read in UTC with halved seconds", (iso, time, date) => {
    expect(msdosTimeDate(new Date(iso))).toEqual({ time, date });
  });
});

describe("ZipWriter", () => {
  const moment = new Date("2024-05-06T23:30:41Z");
  const build = () => {
    const zip = new ZipWriter(() => moment);
    zip.addFile("top.xml", encoder.encode("<top/>"));
    zip.addFile("a/b/one.xml", encoder.encode("<one/>"));
    zip.addFile("a/two.xml", encoder.encode("<two/>"));
    zip.addFile("a/c/three.xml", encoder.encode(""));
    return zip.finish();
  };

  test("adds each missing folder before the first entry inside it, outermost first", () => {
    const bytes = build();
    expect(readPackage(bytes).names).toEqual(["top.xml", "a/", "a/b/", "a/b/one.xml", "a/two.xml", "a/c/", "a/c/three.xml"]);
    expect(Object.keys(unzipSync(bytes))).toEqual(readPackage(bytes).names);
  });

  test("writes the header fields of files and folders", () => {
    const pkg = readPackage(build());
    const { time, date } = msdosTimeDate(moment);
    let offset = 0;
    for (const entry of pkg.entries) {
      const folder = entry.central.name.endsWith("/");
      for (const h of [entry.local, entry.central]) {
        expect(h).toMatchObject({ versionNeeded: 10, flags: 0, method: folder ? 0 : 8, time, date, extraLength: 0 });
        expect(h.size).toBe(entry.data.length);
        expect(h.compressedSize).toBe(entry.raw.length);
        expect(h.crc).toBe(crc32(entry.data));
      }
      expect(entry.central).toMatchObject({
        versionMadeBy: 20,
        commentLength: 0,
        diskStart: 0,
        internalAttributes: 0,
        externalAttributes: folder ? 16 : 0,
        localOffset: offset,
      });
      if (folder) expect(entry.local).toMatchObject({ crc: 0, size: 0, compressedSize: 0 });
      offset += 30 + entry.local.name.length + entry.raw.length;
    }
    expect(pkg.localHeadersEndAt).toBe(offset);
    expect(pkg.end).toMatchObject({ disk: 0, centralDisk: 0, entriesOnDisk: 7, entries: 7, centralOffset: offset, commentLength: 0 });
  });

  test("Python's zipfile reads it and finds every CRC right", () => {
    const script =
      "import io, sys, zipfile\nz = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))\n" +
      "assert z.testzip() is None\nprint(' '.join('%s:%d:%s' % (i.filename, i.compress_type, i.date_time) for i in z.infolist()))";
    const out = runPython(script, build()).toString().trim().split(" ");
    expect(out[0]).toBe("top.xml:8:(2024,");
    expect(out).toContain("a/:0:(2024,");
    expect(out.join(" ")).toContain("5, 6, 23, 30, 40)");
  });
});
