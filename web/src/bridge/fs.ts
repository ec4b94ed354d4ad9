import { invoke, invokeRaw } from "./core";

// The file's bytes exactly as stored; decoding is the caller's business.
export async function readTextFile(path: string): Promise<Uint8Array> {
  const answer = await invoke<Uint8Array | number[] | ArrayBuffer>("plugin:fs|read_text_file", { path });
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  return Uint8Array.from(answer);
}

export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  await invokeRaw("plugin:fs|write_file", data, { path: encodeURIComponent(path), options: JSON.stringify({}) });
}
