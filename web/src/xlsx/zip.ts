// The ZIP container of the package, built in memory: a local header and data per entry, the
// central directory, and the end record. Files are raw DEFLATE, folders are stored and empty.
// There are no data descriptors, extra fields, comments or ZIP64 records, so a package that
// would need ZIP64 is refused rather than written with truncated sizes.

import { Deflate } from "pako";
import { crc32 } from "./crc32";

const LOCAL_HEADER_SIGNATURE = 0x04034b50;
const CENTRAL_HEADER_SIGNATURE = 0x02014b50;
const END_RECORD_SIGNATURE = 0x06054b50;
const LOCAL_HEADER_SIZE = 30;
const CENTRAL_HEADER_SIZE = 46;
const END_RECORD_SIZE = 22;

// 1.0 is what is written as "needed to extract", for DEFLATE entries as well; readers accept it.
const VERSION_NEEDED = 10;
// 2.0, host system MS-DOS (high byte 0).
const VERSION_MADE_BY = 20;
const METHOD_STORED = 0;
const METHOD_DEFLATE = 8;
const MSDOS_DIRECTORY_ATTRIBUTE = 16;
const MAX_UINT32 = 0xffffffff;
const MAX_UINT16 = 0xffff;

export const ZIP_TOO_LARGE = "The workbook is too large for a ZIP file without ZIP64";

// Raw DEFLATE (no zlib header or trailer) at level 6 with a 32 KiB window, memory level 8 and the
// default strategy. pako 2 is a line-by-line port of zlib's deflate, so with these settings it
// gives the same bytes as zlib itself, however the input is split into chunks; Node's built-in
// zlib and the browser's CompressionStream("deflate-raw") are other implementations and do not.
const DEFLATE_OPTIONS = { level: 6, windowBits: 15, memLevel: 8, strategy: 0, raw: true, chunkSize: 1 << 16 } as const;

interface Compressed {
  data: Uint8Array;
  crc: number;
  size: number;
}

/** Compresses the chunks in order as one stream, with the CRC-32 and length of the input. */
function compress(chunks: Iterable<Uint8Array>): Compressed {
  const deflater = new Deflate(DEFLATE_OPTIONS);
  let crc = 0;
  let size = 0;
  for (const chunk of chunks) {
    if (chunk.length === 0) continue;
    crc = crc32(chunk, crc);
    size += chunk.length;
    deflater.push(chunk, false);
    if (deflater.err) throw new Error(`DEFLATE failed: ${deflater.msg}`);
  }
  deflater.push(new Uint8Array(0), true);
  if (deflater.err) throw new Error(`DEFLATE failed: ${deflater.msg}`);
  return { data: deflater.result, crc, size };
}

/** The raw DEFLATE stream of `data` as the package stores it. */
export function deflateRawLevel6(data: Uint8Array | Iterable<Uint8Array>): Uint8Array {
  return compress(data instanceof Uint8Array ? [data] : data).data;
}

interface Entry {
  name: Uint8Array;
  folder: boolean;
  time: number;
  date: number;
  crc: number;
  compressedSize: number;
  size: number;
  data: Uint8Array;
  offset: number;
}

/** MS-DOS time and date of a moment, read in UTC; seconds are halved, rounding down. */
export function msdosTimeDate(moment: Date): { time: number; date: number } {
  const time = (moment.getUTCHours() << 11) | (moment.getUTCMinutes() << 5) | (moment.getUTCSeconds() >> 1);
  const date = ((moment.getUTCFullYear() - 1980) << 9) | ((moment.getUTCMonth() + 1) << 5) | moment.getUTCDate();
  return { time: time & MAX_UINT16, date: date & MAX_UINT16 };
}

function asciiName(name: string): Uint8Array {
  const bytes = new Uint8Array(name.length);
  for (let i = 0; i < name.length; i++) bytes[i] = name.charCodeAt(i) & 0x7f;
  return bytes;
}

export class ZipWriter {
  private readonly entries: Entry[] = [];
  private readonly folders = new Set<string>();
  private offset = 0;

  constructor(private readonly clock: () => Date = () => new Date()) {}

  /**
   * Adds a file, given whole or as chunks that are compressed as they come; each folder on its
   * path that is not yet present is added first, outermost first.
   */
  addFile(name: string, content: Uint8Array | Iterable<Uint8Array>): void {
    const parts = name.split("/");
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join("/") + "/";
      if (this.folders.has(folder)) continue;
      this.folders.add(folder);
      this.push(folder, true, new Uint8Array(0), 0, 0, this.clock());
    }
    const moment = this.clock();
    const { data, crc, size } = compress(content instanceof Uint8Array ? [content] : content);
    this.push(name, false, data, crc, size, moment);
  }

  private push(name: string, folder: boolean, data: Uint8Array, crc: number, size: number, moment: Date): void {
    const { time, date } = msdosTimeDate(moment);
    const nameBytes = asciiName(name);
    const entry: Entry = {
      name: nameBytes,
      folder,
      time,
      date,
      crc,
      compressedSize: data.length,
      size,
      data,
      offset: this.offset,
    };
    if (size > MAX_UINT32 || data.length > MAX_UINT32 || this.offset > MAX_UINT32) throw new RangeError(ZIP_TOO_LARGE);
    this.entries.push(entry);
    this.offset += LOCAL_HEADER_SIZE + nameBytes.length + data.length;
  }

  /** The whole archive. */
  finish(): Uint8Array {
    const centralOffset = this.offset;
    let centralSize = 0;
    for (const e of this.entries) centralSize += CENTRAL_HEADER_SIZE + e.name.length;
    const total = centralOffset + centralSize + END_RECORD_SIZE;
    if (centralOffset > MAX_UINT32 || centralSize > MAX_UINT32 || this.entries.length > MAX_UINT16) {
      throw new RangeError(ZIP_TOO_LARGE);
    }

    const out = new Uint8Array(total);
    const view = new DataView(out.buffer);
    let p = 0;
    for (const e of this.entries) {
      view.setUint32(p, LOCAL_HEADER_SIGNATURE, true);
      p = this.writeCommonFields(view, p + 4, e);
      out.set(e.name, p);
      p += e.name.length;
      out.set(e.data, p);
      p += e.data.length;
    }
    for (const e of this.entries) {
      view.setUint32(p, CENTRAL_HEADER_SIGNATURE, true);
      view.setUint16(p + 4, VERSION_MADE_BY, true);
      p = this.writeCommonFields(view, p + 6, e);
      view.setUint16(p, 0, true); // comment length
      view.setUint16(p + 2, 0, true); // disk number start
      view.setUint16(p + 4, 0, true); // internal attributes
      view.setUint32(p + 6, e.folder ? MSDOS_DIRECTORY_ATTRIBUTE : 0, true);
      view.setUint32(p + 10, e.offset, true);
      p += 14;
      out.set(e.name, p);
      p += e.name.length;
    }
    view.setUint32(p, END_RECORD_SIGNATURE, true);
    view.setUint16(p + 4, 0, true);
    view.setUint16(p + 6, 0, true);
    view.setUint16(p + 8, this.entries.length, true);
    view.setUint16(p + 10, this.entries.length, true);
    view.setUint32(p + 12, centralSize, true);
    view.setUint32(p + 16, centralOffset, true);
    view.setUint16(p + 20, 0, true);
    return out;
  }

  // Version needed through extra-field length: the run of fields that local and central headers share.
  private writeCommonFields(view: DataView, p: number, e: Entry): number {
    view.setUint16(p, VERSION_NEEDED, true);
    view.setUint16(p + 2, 0, true); // flags
    view.setUint16(p + 4, e.folder ? METHOD_STORED : METHOD_DEFLATE, true);
    view.setUint16(p + 6, e.time, true);
    view.setUint16(p + 8, e.date, true);
    view.setUint32(p + 10, e.crc, true);
    view.setUint32(p + 14, e.compressedSize, true);
    view.setUint32(p + 18, e.size, true);
    view.setUint16(p + 22, e.name.length, true);
    view.setUint16(p + 24, 0, true); // extra-field length
    return p + 26;
  }
}
