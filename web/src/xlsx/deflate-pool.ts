// The page's compressors for the large parts. A part is held on the page's thread until it is large
// enough that a worker saves time; a smaller one is compressed here when it ends. The workers are of
// the page's own bundle, started when the page is first idle and warmed there, and kept after an
// export for the next one. Where the page has no Worker (or cannot start one) every part is
// compressed on the page's thread, to the same bytes.

import { localDeflaters, LocalDeflate, type Compressed, type DeflateStream, type Deflaters } from "./deflate";
import { RemoteDeflate, WARM_UP, type DeflatePort } from "./deflate-worker";
import DeflateWorker from "./deflate.worker?worker&inline";

// One export uses two at a time: the worksheet's and the shared strings'.
const KEPT_WORKERS = 2;

// Measured in the web view (bench/workbook, "where a part is compressed"): a part of 64 KiB takes a
// kept worker about as long as the page's thread once warm (3 ms against 2), and less than the
// page's first compression (11 ms for 4 KiB); from 128 KiB on the worker is level or ahead even
// before it overlaps the rest of the walk. A worker started for the part has its code to compile
// and is behind the page's thread at 4 MiB still (433 ms against 132); from there it is used all
// the same, so that the page's thread never compresses more than that in one go.
export const WARM_WORKER_BYTES = 64 * 1024;
export const NEW_WORKER_BYTES = 4 * 1024 * 1024;

/** Hands out a worker for a part of `bytes` bytes held so far, or null to keep it on the page's thread. */
export type WorkerFor<Port extends DeflatePort> = (bytes: number) => Port | null;

class WorkerDeflaters implements Deflaters {
  private readonly idle: Worker[] = [];

  open(headLater: boolean): DeflateStream {
    return new SizedDeflate(headLater, (bytes) => this.workerFor(bytes), (worker, reusable) => this.release(worker, reusable));
  }

  /** Starts the kept workers ahead of the first export; each warms its compressor as it starts. */
  prestart(): void {
    while (this.idle.length < KEPT_WORKERS) {
      const worker = startWorker();
      if (!worker) return;
      worker.postMessage(WARM_UP, []);
      this.keep(worker);
    }
  }

  private workerFor(bytes: number): Worker | null {
    if (this.idle.length > 0 && bytes >= WARM_WORKER_BYTES) return this.idle.pop()!;
    return bytes >= NEW_WORKER_BYTES ? startWorker() : null;
  }

  private release(worker: Worker, reusable: boolean): void {
    if (!reusable || this.idle.length >= KEPT_WORKERS) worker.terminate();
    else this.keep(worker);
  }

  private keep(worker: Worker): void {
    // A worker that fails while it waits is not handed out again.
    worker.onerror = () => {
      const at = this.idle.indexOf(worker);
      if (at >= 0) this.idle.splice(at, 1);
      worker.terminate();
    };
    this.idle.push(worker);
  }
}

function startWorker(): Worker | null {
  try {
    return new DeflateWorker();
  } catch {
    return null;
  }
}

/**
 * A part held on the page's thread until `workerFor` gives it a worker, then moved there with all it
 * holds; a part that ends first is compressed here. `release` gets the worker back once the part is over.
 */
export class SizedDeflate<Port extends DeflatePort> implements DeflateStream {
  readonly result: Promise<Compressed>;
  private held: Uint8Array[] = [];
  private bytes = 0;
  private remote: DeflateStream | null = null;
  private settle: (outcome: Promise<Compressed>) => void = () => {};

  constructor(
    private readonly headLater: boolean,
    private readonly workerFor: WorkerFor<Port>,
    private readonly release: (worker: Port, reusable: boolean) => void,
  ) {
    this.result = new Promise<Compressed>((resolve) => (this.settle = resolve));
    this.result.catch(() => {});
  }

  push(chunk: Uint8Array): void {
    if (this.remote) {
      this.remote.push(chunk);
      return;
    }
    if (chunk.length === 0) return;
    this.held.push(chunk);
    this.bytes += chunk.length;
    const worker = this.workerFor(this.bytes);
    if (!worker) return;
    const remote = new RemoteDeflate(worker, this.headLater, (reusable) => this.release(worker, reusable));
    for (const held of this.held) remote.push(held);
    this.held = [];
    this.remote = remote;
    this.settle(remote.result);
  }

  spare(): Uint8Array | null {
    return this.remote ? this.remote.spare() : null;
  }

  caughtUp(): Promise<void> | null {
    return this.remote ? this.remote.caughtUp() : null;
  }

  end(head?: Uint8Array): void {
    if (this.remote) {
      this.remote.end(head);
      return;
    }
    const held = this.held;
    this.held = [];
    try {
      const local = new LocalDeflate(this.headLater);
      for (const chunk of held) local.push(chunk);
      local.end(head);
      this.settle(local.result);
    } catch (error) {
      this.settle(Promise.reject(error));
    }
  }

  abort(): void {
    this.remote?.abort();
    this.held = [];
  }
}

const workerDeflaters = typeof Worker === "undefined" ? null : new WorkerDeflaters();

export const pageDeflaters: Deflaters = workerDeflaters ?? localDeflaters;

/** Starts the kept compression workers ahead of the first export, where the page has workers. */
export function prestartDeflaters(): void {
  workerDeflaters?.prestart();
}

/**
 * Runs `prepare` once the page has drawn its first frame, in the first idle moment after it (or the
 * first task, where the engine tells no idle time): it takes nothing from the first paint or the
 * start-up work, which are under way by then.
 */
export function whenFirstIdle(prepare: () => void): void {
  const withIdle = globalThis as { requestIdleCallback?: (run: () => void) => number };
  requestAnimationFrame(() => (withIdle.requestIdleCallback ? withIdle.requestIdleCallback(prepare) : setTimeout(prepare, 0)));
}
