// Compression in a worker: the worker's side (`serveDeflate`) and the page's side (`RemoteDeflate`)
// of one message port. The page opens a stream, sends its chunks (each copied as it is posted, so
// the page writes on in the same buffer) and its end; the worker answers with the compressed part,
// whose buffer it hands over. A part whose head comes at the end is held in the worker until then.
// A worker serves one stream at a time and is ready for the next once it has answered.

import { PartDeflater, type Compressed, type DeflateStream } from "./deflate";

/** What a Worker, the worker's own global scope and a MessagePort have in common here. */
export interface DeflatePort {
  postMessage(message: unknown, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

type Request = { open: { headLater: boolean } } | { chunk: Uint8Array } | { end: { head?: Uint8Array } };
type Answer = { done: Compressed } | { error: string };

const WORKER_FAILED = "The compression worker failed";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs in the worker: compresses the streams the page sends, one after another. */
export function serveDeflate(port: DeflatePort): void {
  let deflater = new PartDeflater(false, false);
  let failure: string | null = null;
  port.onmessage = (event: MessageEvent) => {
    const request = event.data as Request;
    if ("open" in request) {
      deflater = new PartDeflater(request.open.headLater, false);
      failure = null;
      return;
    }
    if ("chunk" in request) {
      if (failure !== null) return;
      try {
        deflater.push(request.chunk);
      } catch (error) {
        failure = messageOf(error);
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

/**
 * The page's side of one stream in a worker. `release` is told once the stream is over whether the
 * worker can serve another (true after an answer, false when it failed or was given up).
 */
export class RemoteDeflate implements DeflateStream {
  readonly result: Promise<Compressed>;
  private settled = false;

  constructor(
    private readonly port: DeflatePort & { onerror?: ((event: ErrorEvent) => void) | null },
    headLater: boolean,
    private readonly release: (reusable: boolean) => void,
  ) {
    this.result = new Promise<Compressed>((resolve, reject) => {
      port.onmessage = (event: MessageEvent) => {
        const answer = event.data as Answer;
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
    this.post({ open: { headLater } });
  }

  push(chunk: Uint8Array): void {
    if (chunk.length > 0) this.post({ chunk });
  }

  end(head?: Uint8Array): void {
    this.post({ end: { head } });
  }

  abort(): void {
    this.settle(false);
  }

  private post(request: Request): void {
    this.port.postMessage(request, []);
  }

  private settle(reusable: boolean): void {
    if (this.settled) return;
    this.settled = true;
    this.port.onmessage = null;
    if ("onerror" in this.port) this.port.onerror = null;
    this.release(reusable);
  }
}
