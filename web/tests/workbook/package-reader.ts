// Reads an .xlsx package back for tests, without the writer's code: the ZIP records are walked
// with a DataView and the file data is inflated by fflate. Python helpers run Debian's
// interpreter, whose zlib and openpyxl serve as independent peers.

import { spawnSync } from "node:child_process";
import { inflateSync } from "fflate";

export interface ZipHeader {
  versionNeeded: number;
  flags: number;
  method: number;
  time: number;
  date: number;
  crc: number;
  compressedSize: number;
  size: number;
  extraLength: number;
  name: string;
}

export interface CentralHeader extends ZipHeader {
  versionMadeBy: number;
  commentLength: number;
  diskStart: number;
  internalAttributes: number;
  externalAttributes: number;
  localOffset: number;
}

export interface PackageEntry {
  local: ZipHeader;
  central: CentralHeader;
  /** The stored bytes as they stand in the archive (raw DEFLATE for files). */
  raw: Uint8Array;
  /** The inflated content. */
  data: Uint8Array;
  text: string;
}

export interface Package {
  entries: PackageEntry[];
  names: string[];
  end: { disk: number; centralDisk: number; entriesOnDisk: number; entries: number; centralSize: number; centralOffset: number; commentLength: number };
  part(name: string): string;
  localHeadersEndAt: number;
}

// `p` is where "version needed" stands; the name follows `nameAt` bytes after it.
function header(view: DataView, bytes: Uint8Array, p: number, nameAt: number): ZipHeader {
  const nameLength = view.getUint16(p + 22, true);
  return {
    versionNeeded: view.getUint16(p, true),
    flags: view.getUint16(p + 2, true),
    method: view.getUint16(p + 4, true),
    time: view.getUint16(p + 6, true),
    date: view.getUint16(p + 8, true),
    crc: view.getUint32(p + 10, true),
    compressedSize: view.getUint32(p + 14, true),
    size: view.getUint32(p + 18, true),
    extraLength: view.getUint16(p + 24, true),
    name: new TextDecoder("ascii").decode(bytes.subarray(p + nameAt, p + nameAt + nameLength)),
  };
}

export function readPackage(bytes: Uint8Array): Package {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const endAt = bytes.length - 22;
  if (view.getUint32(endAt, true) !== 0x06054b50) throw new Error("no end-of-central-directory record at the very end");
  const end = {
    disk: view.getUint16(endAt + 4, true),
    centralDisk: view.getUint16(endAt + 6, true),
    entriesOnDisk: view.getUint16(endAt + 8, true),
    entries: view.getUint16(endAt + 10, true),
    centralSize: view.getUint32(endAt + 12, true),
    centralOffset: view.getUint32(endAt + 16, true),
    commentLength: view.getUint16(endAt + 20, true),
  };
  const entries: PackageEntry[] = [];
  let p = end.centralOffset;
  let localEnd = 0;
  for (let i = 0; i < end.entries; i++) {
    if (view.getUint32(p, true) !== 0x02014b50) throw new Error(`central record ${i} has a bad signature`);
    const common = header(view, bytes, p + 6, 40);
    const central: CentralHeader = {
      ...common,
      versionMadeBy: view.getUint16(p + 4, true),
      commentLength: view.getUint16(p + 32, true),
      diskStart: view.getUint16(p + 34, true),
      internalAttributes: view.getUint16(p + 36, true),
      externalAttributes: view.getUint32(p + 38, true),
      localOffset: view.getUint32(p + 42, true),
    };
    p += 46 + common.name.length + common.extraLength + central.commentLength;
    const q = central.localOffset;
    if (view.getUint32(q, true) !== 0x04034b50) throw new Error(`local header of ${common.name} has a bad signature`);
    const local = header(view, bytes, q + 4, 26);
    const dataStart = q + 30 + local.name.length + local.extraLength;
    const raw = bytes.subarray(dataStart, dataStart + local.compressedSize);
    localEnd = dataStart + local.compressedSize;
    const data = local.method === 8 ? inflateSync(raw) : raw.slice();
    entries.push({ local, central, raw, data, text: new TextDecoder().decode(data) });
  }
  if (p !== endAt) throw new Error("central directory does not end where the end record begins");
  const names = entries.map((e) => e.central.name);
  return {
    entries,
    names,
    end,
    localHeadersEndAt: localEnd,
    part(name) {
      const entry = entries.find((e) => e.central.name === name);
      if (!entry) throw new Error(`no part ${name}`);
      return entry.text;
    },
  };
}

/** Debian's interpreter, which has openpyxl and links the system zlib. */
export const SYSTEM_PYTHON = "/usr/bin/python3";

/** Runs a Python script with `input` on stdin and gives its stdout; throws with stderr on failure. */
export function runPython(script: string, input: Uint8Array | string = "", args: string[] = []): Buffer {
  const result = spawnSync(SYSTEM_PYTHON, ["-c", script, ...args], { input, maxBuffer: 1 << 30 });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`python3 exited ${result.status}: ${result.stderr.toString()}`);
  return result.stdout;
}

/** zlib's raw DEFLATE at level 6, 32 KiB window, memory level 8, default strategy. */
export function zlibDeflateRaw(data: Uint8Array): Uint8Array {
  const script =
    "import sys, zlib\n" +
    "c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)\n" +
    "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())\n";
  return new Uint8Array(runPython(script, data));
}
