// Raw DEFLATE of one package part, fed in chunks, with the CRC-32 and length of what was fed. A
// stream compresses either on the calling thread or in a worker (deflate-worker.ts); both give the
// same bytes, since the same code runs on the same bytes in the same order.

import { Deflate } from "pako";
import { crc32 } from "./crc32";

// Raw DEFLATE (no zlib header or trailer) at level 6 with a 32 KiB window, memory level 8 and the
// default strategy. pako 2 is a line-by-line port of zlib's deflate, so with these settings it
// gives the same bytes as zlib itself, however the input is split into chunks; Node's built-in
// zlib and the browser's CompressionStream("deflate-raw") are other implementations and do not.
const DEFLATE_OPTIONS = { level: 6, windowBits: 15, memLevel: 8, strategy: 0, raw: true, chunkSize: 1 << 16 } as const;

export interface Compressed {
  data: Uint8Array;
  crc: number;
  size: number;
}

/**
 * One part's compression. `push` hands over the part's next chunk with the buffer under it, which
 * the caller must not touch again; `spare` gives a buffer the stream is done with, to write a later
 * chunk into, or null. `end` closes the input; a stream opened to take its head later gets it
 * there, to go before every chunk pushed. `result` settles once the part is compressed; `abort`
 * gives the stream up after a failure. A stream that has more chunks waiting than it likes gives,
 * from `caughtUp`, a promise to await before pushing more; otherwise null.
 */
export interface DeflateStream {
  readonly result: Promise<Compressed>;
  push(chunk: Uint8Array): void;
  spare(): Uint8Array | null;
  caughtUp(): Promise<void> | null;
  end(head?: Uint8Array): void;
  abort(): void;
}

/** Where the package's large parts are compressed. */
export interface Deflaters {
  open(headLater: boolean): DeflateStream;
}

/** The compressor itself: synchronous, on whichever thread calls it. */
export class Deflater {
  private readonly deflater = new Deflate(DEFLATE_OPTIONS);
  private crc = 0;
  private size = 0;

  push(chunk: Uint8Array): void {
    if (chunk.length === 0) return;
    this.crc = crc32(chunk, this.crc);
    this.size += chunk.length;
    this.deflater.push(chunk, false);
    this.check();
  }

  finish(): Compressed {
    this.deflater.push(new Uint8Array(0), true);
    this.check();
    return { data: this.deflater.result, crc: this.crc, size: this.size };
  }

  private check(): void {
    if (this.deflater.err) throw new Error(`DEFLATE failed: ${this.deflater.msg}`);
  }
}

const EMPTY = new Uint8Array(0);

/** A part's compressor: its chunks compressed as they come, or, for a part whose head comes last, held until then. */
export class PartDeflater {
  private readonly deflater = new Deflater();
  private readonly held: Uint8Array[] | null;

  constructor(headLater: boolean) {
    this.held = headLater ? [] : null;
  }

  push(chunk: Uint8Array): void {
    if (!this.held) this.deflater.push(chunk);
    else if (chunk.length > 0) this.held.push(chunk);
  }

  finish(head?: Uint8Array): Compressed {
    if (this.held) {
      if (head) this.deflater.push(head);
      for (let i = 0; i < this.held.length; i++) {
        this.deflater.push(this.held[i]);
        this.held[i] = EMPTY;
      }
    } else if (head) {
      throw new Error("A head was given to a part that did not wait for one");
    }
    return this.deflater.finish();
  }
}

/** A stream compressed on the calling thread as its chunks come; a failure throws from `push`. */
export class LocalDeflate implements DeflateStream {
  readonly result: Promise<Compressed>;
  private readonly deflater: PartDeflater;
  private readonly holds: boolean;
  private done: Uint8Array | null = null;
  private resolve: (compressed: Compressed) => void = () => {};

  constructor(headLater: boolean) {
    this.deflater = new PartDeflater(headLater);
    this.holds = headLater;
    this.result = new Promise((resolve) => (this.resolve = resolve));
  }

  push(chunk: Uint8Array): void {
    this.deflater.push(chunk);
    // Compressed at once, so its buffer can take the next chunk.
    if (!this.holds) this.done = chunk;
  }

  spare(): Uint8Array | null {
    const done = this.done;
    this.done = null;
    return done ? new Uint8Array(done.buffer) : null;
  }

  caughtUp(): null {
    return null;
  }

  end(head?: Uint8Array): void {
    this.resolve(this.deflater.finish(head));
  }

  abort(): void {}
}

export const localDeflaters: Deflaters = { open: (headLater) => new LocalDeflate(headLater) };
