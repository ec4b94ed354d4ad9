// Writes text straight into byte chunks for the compressor, so that the worksheet, which is
// nearly all tags, digits and cell references, never becomes one large string.

const CHUNK_BYTES = 1 << 16;
const encoder = new TextEncoder();

export class ByteChunks {
  private buffer = new Uint8Array(CHUNK_BYTES);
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

  /** Appends text as UTF-8; ASCII goes byte by byte, anything else through the encoder. */
  text(s: string): void {
    this.reserve(s.length);
    const buffer = this.buffer;
    let p = this.length;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c >= 0x80) {
        this.length = p;
        this.encoded(s.slice(i));
        return;
      }
      buffer[p++] = c;
    }
    this.length = p;
  }

  /** Appends a whole number of 0 or more in decimal. */
  uint(n: number): void {
    if (n < 10) {
      this.reserve(1);
      this.buffer[this.length++] = 48 + n;
      return;
    }
    this.text(String(n));
  }

  private encoded(s: string): void {
    const bytes = encoder.encode(s);
    this.reserve(bytes.length);
    this.buffer.set(bytes, this.length);
    this.length += bytes.length;
  }

  private reserve(n: number): void {
    if (this.length + n <= this.buffer.length) return;
    const grown = new Uint8Array(Math.max(this.buffer.length * 2, this.length + n));
    grown.set(this.buffer.subarray(0, this.length));
    this.buffer = grown;
  }
}
