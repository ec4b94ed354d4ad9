// The compression worker's entry; the page bundles it inline and starts it from a Blob URL, so the
// worker brings no file of its own.
import { serveDeflate, type DeflatePort } from "./deflate-worker";

serveDeflate(self as unknown as DeflatePort);
