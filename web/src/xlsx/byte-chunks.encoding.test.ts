import { expect, test } from "vitest";
import { ByteChunks } from "./byte-chunks";

const collect = (write: (out: ByteChunks) => void): Buffer => {
  const out = new ByteChunks();
  const chunks: Buffer[] = [];
  write(out);
  out.handOver({ push: (chunk) => chunks.push(Buffer.from(chunk)), spare: () => null });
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

test("a hand-over gives the buffer away and writing goes on in the one the stream spares, or a fresh one", () => {
  const out = new ByteChunks();
  const pushed: Uint8Array[] = [];
  let spare: Uint8Array | null = null;
  const stream = { push: (chunk: Uint8Array) => pushed.push(chunk), spare: () => spare };
  out.text("<a/>");
  out.handOver(stream);
  spare = new Uint8Array(1 << 16);
  out.text("x".repeat(200_000));
  out.handOver(stream);
  spare = null;
  out.text("<c/>");
  out.handOver(stream);
  out.handOver(stream);
  expect(pushed.map((chunk) => Buffer.from(chunk).toString().slice(0, 4))).toEqual(["<a/>", "xxxx", "<c/>"]);
  expect(pushed[1].length).toBe(200_000);
  expect(pushed[1].buffer).not.toBe(pushed[0].buffer);
  expect(pushed[2].buffer).not.toBe(pushed[1].buffer);
});
