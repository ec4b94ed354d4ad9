// Compression in a worker: the worker's side (`serveDeflate`) and the page's side (`RemoteDeflate`)
// of one message port. The page opens a stream, transfers its chunks (their buffers move to the
// worker, nothing is copied) and sends its end; the worker answers with the compressed part, whose
// buffer it hands over. Every few chunks the worker tells how many it has taken and sends their
// buffers back, for the page to write the next chunks into, so that neither side keeps allocating;
// a part whose head comes at the end is held in the worker until then. A worker serves one stream
// at a time and is ready for the next once it has answered. Asked to warm up, a worker compresses
// markup of its own making, so that its compressor's code is compiled before the first real part;
// a stream sent meanwhile waits for it.

import { PartDeflater, type Compressed, type DeflateStream } from "./deflate";

/** What a Worker, the worker's own global scope and a MessagePort have in common here. */
export interface DeflatePort {
  postMessage(message: unknown, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

type Request = { open: { headLater: boolean } } | { chunk: Uint8Array } | { end: { head?: Uint8Array } } | typeof WARM_UP;
type Answer = { done: Compressed } | { error: string } | { taken: number; spare: ArrayBuffer[] };

export const WARM_UP = "warm up";
// Enough markup for the engine to compile the compressor's loops at its higher tiers.
const WARM_UP_ROWS = 6000;

// The page stops pushing while more than the high mark of chunks wait in the worker, and goes on
// once they are down to the low mark.
const TAKEN_EVERY = 8;
const HIGH_MARK = 256;
const LOW_MARK = 128;

const WORKER_FAILED = "The compression worker failed";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs in the worker: compresses the streams the page sends, one after another. */
export function serveDeflate(port: DeflatePort): void {
  let deflater = new PartDeflater(false);
  let headLater = false;
  let failure: string | null = null;
  let taken = 0;
  let spare: ArrayBuffer[] = [];
  port.onmessage = (event: MessageEvent) => {
    const request = event.data as Request;
    if (request === WARM_UP) {
      warmUp();
      return;
    }
    if ("open" in request) {
      headLater = request.open.headLater;
      deflater = new PartDeflater(headLater);
      failure = null;
      taken = 0;
      spare = [];
      return;
    }
    if ("chunk" in request) {
      taken++;
      if (failure === null) {
        try {
          deflater.push(request.chunk);
        } catch (error) {
          failure = messageOf(error);
        }
      }
      // A held chunk keeps its buffer until the end.
      if (!headLater) spare.push(request.chunk.buffer as ArrayBuffer);
      if (taken % TAKEN_EVERY === 0) {
        port.postMessage({ taken, spare } satisfies Answer, spare);
        spare = [];
      }
      return;
    }
    let answer: Answer;
    try {
      answer = failure !== null ? { error: failure } : { done: deflater.finish(request.end.head) };
    } catch (error) {
      answer = { error: messageOf(error) };
    }
    port.postMessage(answer, "done" in answer ? [answer.done.data.buffer as ArrayBuffer] : []);
  };
}

/** Compresses rows of worksheet-like markup, with texts of both scripts, and drops the result. */
function warmUp(): void {
  const encoder = new TextEncoder();
  const deflater = new PartDeflater(false);
  let text = "";
  for (let row = 1; row <= WARM_UP_ROWS; row++) {
    text += `<row r="${row}"><c r="A${row}" s="2"><v>${row}</v></c><c r="B${row}" s="1" t="s"><v>${(row * 7919) % 40009}</v></c></row>`;
    text += `<si><t xml:space="preserve">Line ${row} of the film\nさようなら、また明日。${(row * 131) % 997}</t></si>`;
    if (text.length > 60_000) {
      deflater.push(encoder.encode(text));
      text = "";
    }
  }
  deflater.push(encoder.encode(text));
  deflater.finish();
}

/**
 * The page's side of one stream in a worker. `release` is told once the stream is over whether the
 * worker can serve another (true after an answer, false when it failed or was given up).
 */
export class RemoteDeflate implements DeflateStream {
  readonly result: Promise<Compressed>;
  private settled = false;
  private posted = 0;
  private taken = 0;
  private readonly spares: ArrayBuffer[] = [];
  private waiting: { promise: Promise<void>; resolve: () => void } | null = null;

  constructor(
    private readonly port: DeflatePort & { onerror?: ((event: ErrorEvent) => void) | null },
    headLater: boolean,
    private readonly release: (reusable: boolean) => void,
  ) {
    this.result = new Promise<Compressed>((resolve, reject) => {
      port.onmessage = (event: MessageEvent) => {
        const answer = event.data as Answer;
        if ("taken" in answer) {
          this.taken = answer.taken;
          this.spares.push(...answer.spare);
          if (this.posted - this.taken <= LOW_MARK) this.wake();
          return;
        }
        this.settle(true);
        if ("done" in answer) resolve(answer.done);
        else reject(new Error(answer.error));
      };
      if ("onerror" in port) {
        port.onerror = (event: ErrorEvent) => {
          event.preventDefault?.();
          this.settle(false);
          reject(new Error(event.message ? `${WORKER_FAILED}: ${event.message}` : WORKER_FAILED));
        };
      }
    });
    // The result is awaited once the package is put together; until then a failure is no stray rejection.
    this.result.catch(() => {});
    this.port.postMessage({ open: { headLater } } satisfies Request, []);
  }

  push(chunk: Uint8Array): void {
    if (chunk.length === 0) return;
    this.posted++;
    this.port.postMessage({ chunk } satisfies Request, [chunk.buffer as ArrayBuffer]);
  }

  spare(): Uint8Array | null {
    const buffer = this.spares.pop();
    return buffer ? new Uint8Array(buffer) : null;
  }

  caughtUp(): Promise<void> | null {
    if (this.settled || this.posted - this.taken <= HIGH_MARK) return null;
    if (!this.waiting) {
      let resolve = () => {};
      const promise = new Promise<void>((r) => (resolve = r));
      this.waiting = { promise, resolve };
    }
    return this.waiting.promise;
  }

  end(head?: Uint8Array): void {
    this.port.postMessage({ end: { head } } satisfies Request, []);
  }

  abort(): void {
    this.settle(false);
  }

  private wake(): void {
    this.waiting?.resolve();
    this.waiting = null;
  }

  private settle(reusable: boolean): void {
    if (this.settled) return;
    this.settled = true;
    this.wake();
    this.port.onmessage = null;
    if ("onerror" in this.port) this.port.onerror = null;
    this.release(reusable);
  }
}
