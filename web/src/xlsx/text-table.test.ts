import { expect, test } from "vitest";
import { TextTable } from "./text-table";

test("files each text once and finds it again, across growth", () => {
  const table = new TextTable();
  const texts = ["", " ", "a", "A", "00:00:01;02", "日本語", "😀", "\uD800", "a\u0000", "a\u0000b"];
  for (let i = 0; i < 5000; i++) texts.push(`row ${i}`, `${i}`);
  texts.forEach((text, i) => expect(table.getOrAdd(text, i)).toBe(-1));
  texts.forEach((text, i) => {
    expect(table.get(text)).toBe(i);
    expect(table.getOrAdd(text, 99_999)).toBe(i);
  });
  expect(table.get("row 5000")).toBe(-1);
});
