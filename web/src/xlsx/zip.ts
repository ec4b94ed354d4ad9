// The ZIP container of the package, built in memory: a local header and data per entry, the
// central directory, and the end record. Files are raw DEFLATE, folders are stored and empty.
// There are no data descriptors, extra fields, comments or ZIP64 records, so a package that
// would need ZIP64 is refused rather than written with truncated sizes.

import { Deflater, type Compressed } from "./deflate";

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

const EMPTY = new Uint8Array(0);

export const ZIP_TOO_LARGE = "The workbook is too large for a ZIP file without ZIP64";

/** Compresses the chunks in order as one stream, with the CRC-32 and length of the input. */
function compress(chunks: Iterable<Uint8Array>): Compressed {
  const deflater = new Deflater();
  for (const chunk of chunks) deflater.push(chunk);
  return deflater.finish();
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
  /** Set while the entry's data is still being compressed elsewhere. */
  pending?: Promise<Compressed>;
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

  constructor(private readonly clock: () => Date = () => new Date()) {}

  /**
   * Adds a file, given whole or as chunks that are compressed as they come; each folder on its
   * path that is not yet present is added first, outermost first.
   */
  addFile(name: string, content: Uint8Array | Iterable<Uint8Array>): void {
    const entry = this.addEntry(name);
    this.fill(entry, compress(content instanceof Uint8Array ? [content] : content));
  }

  /**
   * Adds a file that is being compressed elsewhere; it takes its place and its time now, its data
   * once `compressed` settles (see `complete`).
   */
  addCompressed(name: string, compressed: Promise<Compressed>): void {
    const entry = this.addEntry(name);
    entry.pending = compressed.then((done) => {
      this.fill(entry, done);
      entry.pending = undefined;
      return done;
    });
  }

  /** The whole archive, once every entry's data is there; fails as the first failed entry does. */
  async complete(): Promise<Uint8Array> {
    await Promise.all(this.entries.map((e) => e.pending));
    return this.finish();
  }

  private addEntry(name: string): Entry {
    const parts = name.split("/");
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join("/") + "/";
      if (this.folders.has(folder)) continue;
      this.folders.add(folder);
      this.push(folder, true, this.clock());
    }
    return this.push(name, false, this.clock());
  }

  private push(name: string, folder: boolean, moment: Date): Entry {
    const { time, date } = msdosTimeDate(moment);
    const entry: Entry = { name: asciiName(name), folder, time, date, crc: 0, compressedSize: 0, size: 0, data: EMPTY, offset: 0 };
    this.entries.push(entry);
    return entry;
  }

  private fill(entry: Entry, { data, crc, size }: Compressed): void {
    if (size > MAX_UINT32 || data.length > MAX_UINT32) throw new RangeError(ZIP_TOO_LARGE);
    entry.data = data;
    entry.crc = crc;
    entry.size = size;
    entry.compressedSize = data.length;
  }

  /** The whole archive; every entry's data must be there. */
  finish(): Uint8Array {
    let offset = 0;
    for (const e of this.entries) {
      if (e.pending) throw new Error("An entry of the package is still being compressed");
      e.offset = offset;
      offset += LOCAL_HEADER_SIZE + e.name.length + e.data.length;
      if (offset > MAX_UINT32) throw new RangeError(ZIP_TOO_LARGE);
    }
    const centralOffset = offset;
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
