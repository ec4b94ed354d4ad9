// Numbers texts in a hash table of its own: open addressing over typed arrays. A large sheet files
// some hundred thousand texts while it is walked; a Map would add a heap object for each of them
// for the page's garbage collector to trace, this adds none.

const FIRST_SIZE = 1 << 10;
const EMPTY = -1;

/** FNV-1a over the UTF-16 code units. */
function hashOf(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h | 0;
}

export class TextTable {
  private slots = new Int32Array(FIRST_SIZE).fill(EMPTY);
  private hashes = new Int32Array(FIRST_SIZE);
  private readonly keys: string[] = [];
  private readonly values: number[] = [];

  /** The number filed under `text`; if there is none, files `value` (0 or more) under it and gives -1. */
  getOrAdd(text: string, value: number): number {
    const h = hashOf(text);
    const mask = this.slots.length - 1;
    for (let i = h & mask; ; i = (i + 1) & mask) {
      const k = this.slots[i];
      if (k === EMPTY) {
        this.slots[i] = this.keys.length;
        this.hashes[i] = h;
        this.keys.push(text);
        this.values.push(value);
        if (this.keys.length * 2 > this.slots.length) this.grow();
        return -1;
      }
      if (this.hashes[i] === h && this.keys[k] === text) return this.values[k];
    }
  }

  /** The number filed under `text`, or -1. */
  get(text: string): number {
    const h = hashOf(text);
    const mask = this.slots.length - 1;
    for (let i = h & mask; ; i = (i + 1) & mask) {
      const k = this.slots[i];
      if (k === EMPTY) return -1;
      if (this.hashes[i] === h && this.keys[k] === text) return this.values[k];
    }
  }

  private grow(): void {
    const oldSlots = this.slots;
    const oldHashes = this.hashes;
    this.slots = new Int32Array(oldSlots.length * 2).fill(EMPTY);
    this.hashes = new Int32Array(oldSlots.length * 2);
    const mask = this.slots.length - 1;
    for (let j = 0; j < oldSlots.length; j++) {
      if (oldSlots[j] === EMPTY) continue;
      let i = oldHashes[j] & mask;
      while (this.slots[i] !== EMPTY) i = (i + 1) & mask;
      this.slots[i] = oldSlots[j];
      this.hashes[i] = oldHashes[j];
    }
  }
}
