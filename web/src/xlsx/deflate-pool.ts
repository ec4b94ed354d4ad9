// The page's compressors for the large parts: workers of the page's own bundle, kept after an export
// for the next one. Where the page has no Worker (or cannot start one) the parts are compressed on
// the page's thread, to the same bytes.

import { localDeflaters, LocalDeflate, type DeflateStream, type Deflaters } from "./deflate";
import { RemoteDeflate } from "./deflate-worker";
import DeflateWorker from "./deflate.worker?worker&inline";

// One export uses two at a time: the worksheet's and the shared strings'.
const KEPT_WORKERS = 2;

class WorkerDeflaters implements Deflaters {
  private readonly idle: Worker[] = [];

  open(headLater: boolean): DeflateStream {
    let worker = this.idle.pop();
    if (!worker) {
      try {
        worker = new DeflateWorker();
      } catch {
        return new LocalDeflate(headLater);
      }
    }
    const used = worker;
    return new RemoteDeflate(used, headLater, (reusable) => {
      if (!reusable || this.idle.length >= KEPT_WORKERS) {
        used.terminate();
        return;
      }
      // A worker that fails while it waits is not handed out again.
      used.onerror = () => {
        const at = this.idle.indexOf(used);
        if (at >= 0) this.idle.splice(at, 1);
        used.terminate();
      };
      this.idle.push(used);
    });
  }
}

export const pageDeflaters: Deflaters = typeof Worker === "undefined" ? localDeflaters : new WorkerDeflaters();
