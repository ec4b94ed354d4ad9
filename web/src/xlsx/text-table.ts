// Numbers texts in a hash table of its own: open addressing over typed arrays. A large sheet files
// some hundred thousand texts while it is walked; a Map would add a heap object for each of them
// for the page's garbage collector to trace, this adds none, and takes less memory.

const FIRST_SLOTS = 1 << 10;
const EMPTY = -1;

/** FNV-1a over the UTF-16 code units. */
function hashOf(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h | 0;
}

export class TextTable {
  // Each slot holds the number of the key filed there, or EMPTY.
  private slots = new Int32Array(FIRST_SLOTS).fill(EMPTY);
  private readonly keys: string[] = [];
  // By key number: the key's hash and the number filed under it.
  private hashes = new Int32Array(FIRST_SLOTS);
  private values = new Int32Array(FIRST_SLOTS);

  /** The number filed under `text`; if there is none, files `value` (0 or more) under it and gives -1. */
  getOrAdd(text: string, value: number): number {
    const h = hashOf(text);
    const mask = this.slots.length - 1;
    for (let i = h & mask; ; i = (i + 1) & mask) {
      const k = this.slots[i];
      if (k === EMPTY) {
        this.add(i, text, h, value);
        return -1;
      }
      if (this.hashes[k] === h && this.keys[k] === text) return this.values[k];
    }
  }

  /** The number filed under `text`, or -1. */
  get(text: string): number {
    const h = hashOf(text);
    const mask = this.slots.length - 1;
    for (let i = h & mask; ; i = (i + 1) & mask) {
      const k = this.slots[i];
      if (k === EMPTY) return -1;
      if (this.hashes[k] === h && this.keys[k] === text) return this.values[k];
    }
  }

  private add(slot: number, text: string, h: number, value: number): void {
    const k = this.keys.length;
    if (k === this.hashes.length) {
      this.hashes = grown(this.hashes);
      this.values = grown(this.values);
    }
    this.slots[slot] = k;
    this.keys.push(text);
    this.hashes[k] = h;
    this.values[k] = value;
    // Linear probing stays short up to three quarters full.
    if (4 * this.keys.length > 3 * this.slots.length) this.rehash();
  }

  private rehash(): void {
    this.slots = new Int32Array(this.slots.length * 2).fill(EMPTY);
    const mask = this.slots.length - 1;
    for (let k = 0; k < this.keys.length; k++) {
      let i = this.hashes[k] & mask;
      while (this.slots[i] !== EMPTY) i = (i + 1) & mask;
      this.slots[i] = k;
    }
  }
}

function grown(array: Int32Array): Int32Array<ArrayBuffer> {
  const bigger = new Int32Array(array.length * 2);
  bigger.set(array);
  return bigger;
}
