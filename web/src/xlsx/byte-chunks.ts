// Writes markup straight into byte chunks for the compressor, so that no part becomes one large
// string: pieces that repeat are encoded once and copied, numbers are written digit by digit, and
// other text is encoded as UTF-8 where it stands.

const CHUNK_BYTES = 1 << 16;
// Below this a byte loop copies faster than a call into the engine's copy.
const SHORT_PIECE = 32;
// UTF-8 takes at most three bytes for each UTF-16 code unit (four for a pair of two).
const MAX_BYTES_PER_UNIT = 3;
const encoder = new TextEncoder();

/** A piece of markup encoded once, to be written many times. */
export function encoded(text: string): Uint8Array {
  return encoder.encode(text);
}

export class ByteChunks {
  private buffer: Uint8Array = new Uint8Array(CHUNK_BYTES);
  private length = 0;

  /** Whether a full chunk is ready to be taken. */
  get full(): boolean {
    return this.length >= CHUNK_BYTES - 1024;
  }

  /** The bytes written since the last take; writing goes on in a fresh buffer. */
  take(): Uint8Array {
    const chunk = this.buffer.subarray(0, this.length);
    this.buffer = new Uint8Array(CHUNK_BYTES);
    this.length = 0;
    return chunk;
  }

  /**
   * Hands the bytes written since the last hand-over to `stream`, buffer and all, and goes on
   * writing in a buffer the stream can spare, or a fresh one.
   */
  handOver(stream: { push(chunk: Uint8Array): void; spare(): Uint8Array | null }): void {
    if (this.length === 0) return;
    stream.push(this.buffer.subarray(0, this.length));
    this.buffer = stream.spare() ?? new Uint8Array(CHUNK_BYTES);
    this.length = 0;
  }

  /** Appends text as UTF-8, a lone surrogate as U+FFFD, as TextEncoder writes it. */
  text(s: string): void {
    const n = s.length;
    if (this.length + n * MAX_BYTES_PER_UNIT > this.buffer.length) this.reserve(n * MAX_BYTES_PER_UNIT);
    const buffer = this.buffer;
    let p = this.length;
    for (let i = 0; i < n; i++) {
      let c = s.charCodeAt(i);
      if (c < 0x80) {
        buffer[p++] = c;
        continue;
      }
      if (c < 0x800) {
        buffer[p++] = 0xc0 | (c >> 6);
        buffer[p++] = 0x80 | (c & 0x3f);
        continue;
      }
      if (c >= 0xd800 && c <= 0xdfff) {
        const next = i + 1 < n ? s.charCodeAt(i + 1) : 0;
        if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
          const code = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
          buffer[p++] = 0xf0 | (code >> 18);
          buffer[p++] = 0x80 | ((code >> 12) & 0x3f);
          buffer[p++] = 0x80 | ((code >> 6) & 0x3f);
          buffer[p++] = 0x80 | (code & 0x3f);
          i++;
          continue;
        }
        c = 0xfffd;
      }
      buffer[p++] = 0xe0 | (c >> 12);
      buffer[p++] = 0x80 | ((c >> 6) & 0x3f);
      buffer[p++] = 0x80 | (c & 0x3f);
    }
    this.length = p;
  }

  /** Appends bytes already encoded. */
  bytes(piece: Uint8Array): void {
    const n = piece.length;
    this.reserve(n);
    if (n > SHORT_PIECE) {
      this.buffer.set(piece, this.length);
      this.length += n;
      return;
    }
    const buffer = this.buffer;
    let p = this.length;
    for (let i = 0; i < n; i++) buffer[p++] = piece[i];
    this.length = p;
  }

  /** Appends a whole number of 0 or more in decimal; beyond 2^53 only as exact as the number is. */
  uint(n: number): void {
    if (n < 10) {
      this.reserve(1);
      this.buffer[this.length++] = 48 + n;
      return;
    }
    if (n > Number.MAX_SAFE_INTEGER) {
      this.text(String(n));
      return;
    }
    let digits = 1;
    for (let m = n; m >= 10; m = Math.floor(m / 10)) digits++;
    this.reserve(digits);
    const buffer = this.buffer;
    let p = this.length + digits;
    this.length = p;
    let m = n;
    do {
      buffer[--p] = 48 + (m % 10);
      m = Math.floor(m / 10);
    } while (m > 0);
  }

  private reserve(n: number): void {
    if (this.length + n <= this.buffer.length) return;
    const grown = new Uint8Array(Math.max(this.buffer.length * 2, this.length + n));
    grown.set(this.buffer.subarray(0, this.length));
    this.buffer = grown;
  }
}
