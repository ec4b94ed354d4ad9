import { expect, test } from "vitest";
import { ByteChunks } from "./byte-chunks";

const collect = (write: (out: ByteChunks) => void): Buffer => {
  const out = new ByteChunks();
  const chunks: Buffer[] = [];
  write(out);
  out.flushTo((chunk) => chunks.push(Buffer.from(chunk)));
  return Buffer.concat(chunks);
};

test.each([
  ["ASCII", "<c r=\"A1\">"],
  ["two-byte", "é ß ©"],
  ["three-byte", "字幕、スポッティングリスト"],
  ["a surrogate pair", "a😀b"],
  ["a lone high surrogate in the middle", "a\uD800b"],
  ["a lone high surrogate at the end", "a\uD83D"],
  ["a lone low surrogate", "\uDE00a"],
  ["two high surrogates, then a low one", "\uD83D\uD83D\uDE00"],
  ["U+FFFF", "\uFFFF"],
])("%s is written as TextEncoder writes it", (_, text) => {
  expect(collect((out) => out.text(text)).equals(Buffer.from(new TextEncoder().encode(text)))).toBe(true);
});

test.each([0, 9, 10, 99, 100, 12345, 2 ** 31, Number.MAX_SAFE_INTEGER, 2 ** 60])("%d is written as its decimal digits", (n) => {
  expect(collect((out) => out.uint(n)).toString()).toBe(String(n));
});

test("a flush hands over the bytes so far and writing goes on in the same buffer, grown back after a long text", () => {
  const out = new ByteChunks();
  const seen: Array<[string, ArrayBufferLike]> = [];
  const sink = (chunk: Uint8Array) => seen.push([Buffer.from(chunk).toString(), chunk.buffer]);
  out.bytes(new TextEncoder().encode("<a/>"));
  out.flushTo(sink);
  out.text("<b/>");
  out.flushTo(sink);
  out.text("x".repeat(200_000));
  out.flushTo(sink);
  out.text("<c/>");
  out.flushTo(sink);
  expect(seen.map(([text]) => text.length)).toEqual([4, 4, 200_000, 4]);
  expect(seen[1][1]).toBe(seen[0][1]);
  expect(seen[3][1].byteLength).toBe(seen[0][1].byteLength);
});
