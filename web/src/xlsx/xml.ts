// Text forms shared by every XML part of the package: the declaration, escaping of text and
// attribute values, the white-space test for xml:space, and number formatting.

export const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';

// Characters XML 1.0 cannot carry (C0 controls other than TAB, LF and CR; DEL is dropped as well),
// plus U+FFFE and U+FFFF, which are not XML characters either and would make the part unreadable.
// eslint-disable-next-line no-control-regex
const NEEDS_WORK = /[&<>"'\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F\uFFFE\uFFFF]/;
// eslint-disable-next-line no-control-regex
const NEEDS_WORK_ALL = /[&<>"'\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F\uFFFE\uFFFF]/g;

const ENTITIES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&apos;",
};

/** Escapes a text or attribute value and drops the characters that XML cannot hold. */
export function escapeXml(text: string): string {
  if (!NEEDS_WORK.test(text)) return text;
  return text.replace(NEEDS_WORK_ALL, (ch) => ENTITIES[ch] ?? "");
}

// The white-space set whose presence at either end (or a line feed anywhere) asks a reader to
// keep the text as written.
const EDGE_SPACE =
  /^[\t\n\v\f\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]|[\t\n\v\f\r \u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]$|\n/;

/** Whether a `t` element holding `text` needs xml:space="preserve". */
export function needsSpacePreserve(text: string): boolean {
  return EDGE_SPACE.test(text);
}

/** A `t` element for `text`, start and end tag, with xml:space where the text needs it. */
export function textElement(text: string): string {
  const open = needsSpacePreserve(text) ? '<t xml:space="preserve">' : "<t>";
  return open + escapeXml(text) + "</t>";
}

/**
 * A number in the shortest decimal form that reads back as the same double; whole numbers
 * below 1e21 come out as plain digits, which is what JavaScript's own conversion gives.
 */
export function formatNumber(value: number): string {
  return String(value);
}
