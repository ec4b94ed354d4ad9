import { expect, test } from "vitest";
import { ByteChunks } from "./byte-chunks";

test("text and numbers come out as UTF-8, across chunks and growth", () => {
  const out = new ByteChunks();
  const pieces: string[] = [];
  const chunks: Uint8Array[] = [];
  for (let i = 0; i < 20_000; i++) {
    const piece = i % 1000 === 7 ? `<t>日本語 ${"x".repeat(70_000)}</t>` : `<c r="A${i}">`;
    out.text(piece);
    out.uint(i);
    pieces.push(piece, String(i));
    if (out.full) chunks.push(out.take());
  }
  chunks.push(out.take());
  expect(chunks.length).toBeGreaterThan(2);
  expect(Buffer.concat(chunks).toString("utf8")).toBe(pieces.join(""));
});
