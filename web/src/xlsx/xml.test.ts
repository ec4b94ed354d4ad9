import { describe, expect, test } from "vitest";
import { escapeXml, formatNumber, needsSpacePreserve, textElement } from "./xml";

describe("escapeXml", () => {
  test.each([
    ["plain", "plain"],
    ["a & b", "a &amp; b"],
    ["<i>", "&lt;i&gt;"],
    [`"quoted" 'single'`, "&quot;quoted&quot; &apos;single&apos;"],
    ["bell\u0007here", "bellhere"],
    ["\u0000\u0001\u0008\u000B\u000C\u000E\u001F\u007F", ""],
    ["tab\tlf\ncr\r", "tab\tlf\ncr\r"],
    ["\u0080\u009F\u00A0é日本", "\u0080\u009F\u00A0é日本"],
    ["non\uFFFEchars\uFFFF", "nonchars"],
    ["😀", "😀"],
  ])("%j is written %j", (input, written) => {
    expect(escapeXml(input)).toBe(written);
  });

  test("every C0 control but TAB, LF and CR is dropped, and DEL", () => {
    const all = Array.from({ length: 0x20 }, (_, i) => String.fromCharCode(i)).join("") + "\u007F";
    expect(escapeXml(all)).toBe("\t\n\r");
  });
});

describe("xml:space", () => {
  test.each([
    ["word", false],
    ["two words", false],
    [" lead", true],
    ["trail ", true],
    ["\u3000全角", true],
    ["全角\u3000", true],
    ["in\nside", true],
    ["in\rside", false],
    ["\tTab", true],
    ["\u00A0nbsp", true],
    ["\uFEFFbom", true],
    ["\u2028", true],
    ["\u200B zero-width space is not white space", false],
    ["", false],
  ])("%j needs preserve: %s", (text, preserve) => {
    expect(needsSpacePreserve(text)).toBe(preserve);
  });

  test("t elements", () => {
    expect(textElement("")).toBe("<t></t>");
    expect(textElement("a<b")).toBe("<t>a&lt;b</t>");
    expect(textElement("A\nB")).toBe('<t xml:space="preserve">A\nB</t>');
    expect(textElement(" x")).toBe('<t xml:space="preserve"> x</t>');
  });
});

describe("formatNumber", () => {
  test.each([
    [0, "0"],
    [7, "7"],
    [12, "12"],
    [6, "6"],
    [14.5, "14.5"],
    [0.1, "0.1"],
    [123456789012345680000, "123456789012345680000"],
    [1e21, "1e+21"],
    [2 ** 53 + 2, "9007199254740994"],
  ])("%d is written %s", (value, written) => {
    expect(formatNumber(value)).toBe(written);
    expect(Number(written)).toBe(value);
  });
});
