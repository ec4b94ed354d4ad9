// @vitest-environment jsdom
// The main screen against a fake shell: the bridge client is replaced, the logic modules are real.

import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./bridge";
import * as srt from "./srt";
import * as workbook from "./workbook";
import { MainView } from "./MainView";

const shell = vi.hoisted(() => ({
  insideApp: true,
  handlers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
}));

vi.mock("./bridge", async () => (await import("./testing/fakeShell")).fakeBridgeModule(shell));


// The rows are counted, not replaced: the real builder runs behind the spy.
vi.mock("./srt", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./srt")>();
  return { ...actual, buildSpottingRows: vi.fn(actual.buildSpottingRows) };
});

// Counted the same way: the preview works out each row's dialog value whenever it draws its rows.
vi.mock("./workbook", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./workbook")>();
  return { ...actual, toDialogRichText: vi.fn(actual.toDialogRichText) };
});

const open = vi.mocked(bridge.open);
const save = vi.mocked(bridge.save);
const readTextFile = vi.mocked(bridge.readTextFile);
const writeFile = vi.mocked(bridge.writeFile);
const getVersion = vi.mocked(bridge.getVersion);
const invoke = vi.mocked(bridge.invoke);
const buildSpottingRows = vi.mocked(srt.buildSpottingRows);
const toDialogRichText = vi.mocked(workbook.toDialogRichText);

type Deferred<T> = ReturnType<typeof deferred<T>>;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const encode = (text: string) => new TextEncoder().encode(text);

// Byte-order mark, CR LF line ends and italic markup, as subtitle tools write them.
const SAMPLE = encode(
  "\uFEFF" +
    [
      "1",
      "00:00:01,000 --> 00:00:03,500",
      "Hello",
      "world",
      "",
      "2",
      "00:01:00,000 --> 00:01:02,000",
      "<i>Italic</i> line",
      "",
      "3",
      "00:10:00,000 --> 00:10:01,000",
      "<i>A</i>",
      "B",
    ].join("\r\n") +
    "\r\n",
);
const OTHER = encode("7\n00:00:02,000 --> 00:00:04,000\nOther\n\n8\n00:00:05,000 --> 00:00:06,000\nNext\n");
const NO_CUES = encode("just some text\nwithout timing lines\n");
const MISSING = (path: string) => `failed to open file at path: ${path} with error: No such file or directory (os error 2)`;

let files: Map<string, Uint8Array>;
let dialogs: Array<{ message: unknown; title: unknown; kind: unknown }>;
let menuAction: (() => void) | null;

beforeEach(() => {
  files = new Map([
    ["/home/sub/Episode 1/sample.srt", SAMPLE],
    ["/home/sub/other.srt", OTHER],
    ["/home/sub/empty.srt", NO_CUES],
  ]);
  dialogs = [];
  menuAction = null;
  let nextRid = 100;
  shell.handlers = {
    "plugin:updater|check": () => null,
    "plugin:menu|create_default": () => ({ rid: 1, id: "default", kind: "Menu" }),
    "plugin:menu|new": (args) => {
      if (args.kind === "MenuItem") menuAction = () => (args.handler as bridge.Channel<unknown>).onmessage({});
      return { rid: nextRid, id: `item-${nextRid++}`, kind: args.kind };
    },
    "plugin:menu|items": () => [{ rid: 2, id: "help", kind: "Submenu" }],
    "plugin:menu|insert": () => null,
    "plugin:menu|set_as_app_menu": () => null,
    "plugin:dialog|message": (args) => {
      dialogs.push({ message: args.message, title: args.title, kind: args.kind });
      return null;
    },
  };
  open.mockReset().mockResolvedValue("/home/sub/Episode 1/sample.srt");
  save.mockReset().mockResolvedValue("/out/list.xlsx");
  readTextFile.mockReset().mockImplementation(async (path) => {
    const bytes = files.get(path);
    if (!bytes) throw MISSING(path);
    return bytes;
  });
  writeFile.mockReset().mockResolvedValue(undefined);
  getVersion.mockReset().mockResolvedValue("0.1.1");
  invoke.mockClear();
  buildSpottingRows.mockClear();
  toDialogRichText.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const status = () => screen.getByRole("status").textContent;
const loadButton = () => screen.getByRole("button", { name: "SRTを読み込む" });
const exportButton = () => screen.getByRole("button", { name: "Excelで書き出す" });
const rateSelect = () => screen.getByLabelText<HTMLSelectElement>("フレームレート");
const fileInfo = () => screen.queryByText("読み込みファイル:")?.parentElement?.textContent ?? null;
const statusDot = () => screen.getByText("ステータス").previousElementSibling!;

/** Body rows of the preview as [no, start, end, duration, dialog, indications] texts. */
function previewRows(): string[][] {
  const table = screen.queryByRole("table");
  if (!table) return [];
  return within(table)
    .getAllByRole("row")
    .slice(1)
    .map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent ?? ""));
}

/** The shared strings of the first workbook written. */
async function writtenStrings(): Promise<string> {
  const { unzipSync, strFromU8 } = await import("fflate");
  return strFromU8(unzipSync(writeFile.mock.calls[0][1])["xl/sharedStrings.xml"]);
}

/** Every element and text below `node`, in document order. */
function descendants(node: Node): Node[] {
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  const found: Node[] = [];
  while (walker.nextNode()) found.push(walker.currentNode);
  return found;
}

async function renderScreen() {
  const user = userEvent.setup();
  render(<MainView />);
  await act(async () => {});
  return user;
}

async function loadSample(user: ReturnType<typeof userEvent.setup>) {
  await user.click(loadButton());
  expect(status()).toBe("3件のセリフを読み込みました");
}

/**
 * With the sample loaded, presses `button` and, while its dialog waits, picks 25 fps: the re-read of the
 * sample waits too. The test gives both answers.
 */
async function rereadWhileDialogWaits(
  dialog: { mockReturnValueOnce(answer: Promise<string | null>): unknown },
  button: () => HTMLElement,
) {
  const user = await renderScreen();
  await loadSample(user);
  const chosen = deferred<string | null>();
  const reread = deferred<Uint8Array>();
  dialog.mockReturnValueOnce(chosen.promise);
  await user.click(button());
  readTextFile.mockReturnValueOnce(reread.promise);
  await user.selectOptions(rateSelect(), "25 fps (PAL)");
  expect(readTextFile).toHaveBeenLastCalledWith("/home/sub/Episode 1/sample.srt");
  return { user, chosen, reread };
}

describe("start", () => {
  it("asks for a file, selects 24 fps and offers nothing to export", async () => {
    await renderScreen();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Kadenza（SRT）");
    expect(status()).toBe("SRTファイルを読み込んでください");
    expect(rateSelect().selectedOptions[0].textContent).toBe("24 fps");
    expect(rateSelect()).toHaveAttribute("id", "fps");
    expect(within(rateSelect()).getAllByRole("option").map((o) => [o.getAttribute("value"), o.textContent])).toEqual([
      ["0", "23.976 fps (Film / Drop-Frame)"],
      ["1", "24 fps"],
      ["2", "25 fps (PAL)"],
      ["3", "29.97 fps (NTSC / Drop-Frame)"],
      ["4", "30 fps"],
      ["5", "50 fps"],
      ["6", "59.94 fps (Drop-Frame)"],
      ["7", "60 fps"],
    ]);
    expect(fileInfo()).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.queryByText("プレビュー")).toBeNull();
    expect(exportButton()).toBeDisabled();
    expect(loadButton()).toBeEnabled();
    expect(statusDot()).not.toHaveClass("animate-pulse");
  });

  it("starts the version query, then the update check, then the menu item, once", async () => {
    render(<MainView />);
    const order = [getVersion, invoke].flatMap((fn) =>
      fn.mock.invocationCallOrder.map((n, i) => [n, fn === getVersion ? "version" : String(fn.mock.calls[i][0])]),
    );
    order.sort((a, b) => Number(a[0]) - Number(b[0]));
    expect(order.map(([, what]) => what)).toEqual(["version", "plugin:updater|check", "plugin:menu|create_default"]);
    await act(async () => {});
    expect(getVersion).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls.filter(([key]) => key === "plugin:updater|check")).toHaveLength(1);
    expect(invoke.mock.calls.filter(([key]) => key === "plugin:menu|set_as_app_menu")).toHaveLength(1);
  });

  it("shows nothing when the version query and the update check fail", async () => {
    getVersion.mockRejectedValue("Command plugin:app|version not allowed by ACL");
    shell.handlers["plugin:updater|check"] = () => {
      throw "Could not fetch a valid release JSON from the remote";
    };
    await renderScreen();
    expect(status()).toBe("SRTファイルを読み込んでください");
    expect(screen.queryByText(/新しいバージョン/)).toBeNull();
    expect(dialogs).toEqual([]);
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe("loading", () => {
  it("reads the chosen file and shows its rows, file line and count", async () => {
    const user = await renderScreen();
    const chosen = deferred<string | null>();
    const read = deferred<Uint8Array>();
    open.mockReturnValueOnce(chosen.promise);
    readTextFile.mockReturnValueOnce(read.promise);

    await user.click(loadButton());
    expect(open).toHaveBeenCalledWith({ multiple: false, filters: [{ name: "Subtitles", extensions: ["srt"] }] });
    expect(status()).toBe("SRTファイルを選択してください...");
    await act(async () => chosen.resolve("/home/sub/Episode 1/sample.srt"));
    expect(status()).toBe("ファイルを読み込んでいます...");
    expect(readTextFile).toHaveBeenCalledWith("/home/sub/Episode 1/sample.srt");
    await act(async () => read.resolve(SAMPLE));

    expect(status()).toBe("3件のセリフを読み込みました");
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|3 件|24 fps");
    expect(exportButton()).toBeEnabled();
    expect(screen.getByRole("heading", { level: 2 })).toHaveTextContent("プレビュー");
    expect(within(screen.getByRole("table")).getAllByRole("columnheader").map((th) => th.textContent)).toEqual([
      "No.",
      "表示開始時間",
      "表示終了時間",
      "表示時間",
      "字幕",
      "斜体",
    ]);
    expect(previewRows()).toEqual([
      ["1", "00:00:01:00", "00:00:03:12", "00:00:02:12", "Hello\nworld", ""],
      ["2", "00:01:00:00", "00:01:02:00", "00:00:02:00", "Italic line", "*\n"],
      ["3", "00:10:00:00", "00:10:01:00", "00:00:01:00", "A\nB", "*\n"],
    ]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it("draws the dialog run by run, italic runs in italic type, with the raw text as tooltip", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const [plain, italic] = within(screen.getByRole("table")).getAllByRole("row").slice(1);
    const plainCell = within(plain).getAllByRole("cell")[4];
    expect(plainCell).toHaveAttribute("title", "Hello\nworld");
    expect(plainCell.querySelectorAll("span")).toHaveLength(0);
    const italicCell = within(italic).getAllByRole("cell")[4];
    expect(italicCell).toHaveAttribute("title", "<i>Italic</i> line");
    const runs = [...italicCell.querySelectorAll("span")];
    expect(runs.map((span) => [span.textContent, span.classList.contains("italic")])).toEqual([
      ["Italic", true],
      [" line", false],
    ]);
    const indications = within(italic).getAllByRole("cell")[5];
    expect([...indications.querySelectorAll("span")].map((span) => [span.textContent, span.className])).toEqual([
      ["*\n", ""],
      ["", ""],
    ]);
  });

  it("keeps rows apart when cues share a number, and renders a dialog of only an empty italic pair", async () => {
    files.set("/dup.srt", encode("5\n00:00:01,000 --> 00:00:02,000\n<i></i>\n\n5\n00:00:03,000 --> 00:00:04,000\nSecond\n"));
    open.mockResolvedValue("/dup.srt");
    const user = await renderScreen();
    await user.click(loadButton());
    expect(previewRows()).toEqual([
      ["5", "00:00:01:00", "00:00:02:00", "00:00:01:00", "", ""],
      ["5", "00:00:03:00", "00:00:04:00", "00:00:01:00", "Second", ""],
    ]);
  });

  it("keeps the loaded file when the open dialog is cancelled", async () => {
    const user = await renderScreen();
    await loadSample(user);
    open.mockResolvedValueOnce(null);
    await user.click(loadButton());
    expect(status()).toBe("ファイル選択がキャンセルされました");
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|3 件|24 fps");
    expect(previewRows()).toHaveLength(3);
    expect(loadButton()).toBeEnabled();
    expect(console.error).not.toHaveBeenCalled();
  });

  it("clears the earlier file when the new one holds no cue", async () => {
    const user = await renderScreen();
    await loadSample(user);
    open.mockResolvedValueOnce("/home/sub/empty.srt");
    await user.click(loadButton());
    expect(status()).toBe("読み込みエラー: 字幕データが見つかりませんでした");
    expect(fileInfo()).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
    expect(exportButton()).toBeDisabled();
    expect(loadButton()).toBeEnabled();
    expect(console.error).toHaveBeenCalledTimes(1);
  });

  it("keeps the earlier file when the read fails, and shows the native text unchanged", async () => {
    const user = await renderScreen();
    await loadSample(user);
    open.mockResolvedValueOnce("/home/sub/gone.srt");
    await user.click(loadButton());
    expect(status()).toBe("読み込みエラー: " + MISSING("/home/sub/gone.srt"));
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|3 件|24 fps");
    expect(previewRows()).toHaveLength(3);
    expect(console.error).toHaveBeenCalledWith(MISSING("/home/sub/gone.srt"));
  });

  it("shows a failing open dialog as a load error", async () => {
    open.mockRejectedValueOnce("Command plugin:dialog|open not allowed by ACL");
    const user = await renderScreen();
    await user.click(loadButton());
    expect(status()).toBe("読み込みエラー: Command plugin:dialog|open not allowed by ACL");
    expect(loadButton()).toBeEnabled();
  });

  it("names the file after its last slash or backslash", async () => {
    files.set("C:\\subs\\Ep1.SRT", OTHER);
    open.mockResolvedValueOnce("C:\\subs\\Ep1.SRT");
    const user = await renderScreen();
    await user.click(loadButton());
    expect(fileInfo()).toBe("読み込みファイル: Ep1.SRT|2 件|24 fps");
  });
});

describe("frame rate", () => {
  it("changes only the selection when no file is loaded", async () => {
    const user = await renderScreen();
    await user.selectOptions(rateSelect(), "29.97 fps (NTSC / Drop-Frame)");
    expect(rateSelect().value).toBe("3");
    expect(status()).toBe("SRTファイルを読み込んでください");
    expect(readTextFile).not.toHaveBeenCalled();
    expect(loadButton()).toBeEnabled();
  });

  it("shows the cues at the new rate at once, then re-reads the file", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const reread = deferred<Uint8Array>();
    readTextFile.mockReturnValueOnce(reread.promise);

    await user.selectOptions(rateSelect(), "29.97 fps (NTSC / Drop-Frame)");
    expect(readTextFile).toHaveBeenLastCalledWith("/home/sub/Episode 1/sample.srt");
    expect(previewRows().map((row) => row.slice(0, 4))).toEqual([
      ["1", "00:00:01;00", "00:00:03;15", "00:00:02;15"],
      ["2", "00:00:59;28", "00:01:02;00", "00:00:02;00"],
      ["3", "00:10:00;00", "00:10:01;00", "00:00:01;00"],
    ]);
    expect(status()).toBe("3件のセリフを読み込みました");
    expect(loadButton()).toBeDisabled();
    expect(rateSelect()).toBeEnabled();

    await act(async () => reread.resolve(SAMPLE));
    expect(status()).toBe("3件のセリフを読み込みました");
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|3 件|29.97 fps");
    expect(loadButton()).toBeEnabled();
  });

  it.each([
    ["23.976 fps (Film / Drop-Frame)", "23.976 fps"],
    ["59.94 fps (Drop-Frame)", "59.94 fps"],
    ["60 fps", "60 fps"],
  ])("writes the rate of %s in its shortest form", async (label, ending) => {
    const user = await renderScreen();
    await loadSample(user);
    await user.selectOptions(rateSelect(), label);
    expect(fileInfo()).toBe(`読み込みファイル: sample.srt|3 件|${ending}`);
  });

  it("keeps the earlier cues at the new rate when the file was deleted meanwhile", async () => {
    const user = await renderScreen();
    await loadSample(user);
    files.delete("/home/sub/Episode 1/sample.srt");
    await user.selectOptions(rateSelect(), "25 fps (PAL)");
    expect(status()).toBe("読み込みエラー: " + MISSING("/home/sub/Episode 1/sample.srt"));
    expect(rateSelect().value).toBe("2");
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|3 件|25 fps");
    expect(previewRows()[0].slice(0, 4)).toEqual(["1", "00:00:01:00", "00:00:03:13", "00:00:02:13"]);
    expect(previewRows()[1][1]).toBe("00:01:00:00");
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(loadButton()).toBeEnabled();
  });

  it("changes only the three timecode texts of each row, and draws nothing again when the re-read finds the same cues", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const table = screen.getByRole("table");
    const rowsBefore = within(table).getAllByRole("row");
    const nodesBefore = descendants(table);
    const dialogValues = toDialogRichText.mock.calls.length;
    const changed: MutationRecord[] = [];
    const mutations = new MutationObserver((records) => changed.push(...records));
    mutations.observe(table, { subtree: true, childList: true, attributes: true, characterData: true });
    const reread = deferred<Uint8Array>();
    readTextFile.mockReturnValueOnce(reread.promise);

    await user.selectOptions(rateSelect(), "29.97 fps (NTSC / Drop-Frame)");
    expect(previewRows()[1].slice(1, 4)).toEqual(["00:00:59;28", "00:01:02;00", "00:00:02;00"]);
    const rowBuilds = buildSpottingRows.mock.calls.length;
    const rowDraws = toDialogRichText.mock.calls.length - dialogValues;
    // The same file, read into a fresh buffer: equal cues, not the same objects.
    await act(async () => reread.resolve(SAMPLE.slice()));
    expect(status()).toBe("3件のセリフを読み込みました");
    expect(loadButton()).toBeEnabled();
    expect(buildSpottingRows).toHaveBeenCalledTimes(rowBuilds);
    expect(toDialogRichText.mock.calls.length - dialogValues).toBe(rowDraws);

    changed.push(...mutations.takeRecords());
    mutations.disconnect();
    expect(changed.every((record) => record.type === "characterData")).toBe(true);
    // Each changed text is the one text of a start, end or duration cell; each of those cells changed.
    const changedCells = new Set(changed.map((record) => record.target.parentElement));
    const timecodeCells = rowsBefore.slice(1).flatMap((row) => within(row).getAllByRole("cell").slice(1, 4));
    expect([...changedCells]).toEqual(expect.arrayContaining(timecodeCells));
    expect(changedCells.size).toBe(timecodeCells.length);
    expect(descendants(table)).toEqual(nodesBefore);
    within(table).getAllByRole("row").forEach((row, index) => expect(row).toBe(rowsBefore[index]));
  });

  it("shows the cues of a file changed on disk when the re-read ends, leaving the unchanged rows in place", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const rowsBefore = within(screen.getByRole("table")).getAllByRole("row").slice(1);
    const dialogTexts = rowsBefore.map((row) => within(row).getAllByRole("cell")[4].firstChild);
    files.set(
      "/home/sub/Episode 1/sample.srt",
      encode(
        "1\n00:00:01,000 --> 00:00:03,500\nHello\nworld\n\n" +
          "2\n00:01:00,000 --> 00:01:02,000\nNo longer italic\n\n" +
          "3\n00:10:00,000 --> 00:10:01,000\n<i>A</i>\nB\n\n" +
          "4\n00:20:00,000 --> 00:20:02,000\n<i>New</i>\n",
      ),
    );

    await user.selectOptions(rateSelect(), "25 fps (PAL)");
    expect(status()).toBe("4件のセリフを読み込みました");
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|4 件|25 fps");
    expect(previewRows()).toEqual([
      ["1", "00:00:01:00", "00:00:03:13", "00:00:02:13", "Hello\nworld", ""],
      ["2", "00:01:00:00", "00:01:02:00", "00:00:02:00", "No longer italic", ""],
      ["3", "00:10:00:00", "00:10:01:00", "00:00:01:00", "A\nB", "*\n"],
      ["4", "00:20:00:00", "00:20:02:00", "00:00:02:00", "New", "*"],
    ]);
    const rowsAfter = within(screen.getByRole("table")).getAllByRole("row").slice(1);
    rowsBefore.forEach((row, index) => expect(rowsAfter[index]).toBe(row));
    expect(within(rowsAfter[0]).getAllByRole("cell")[4].firstChild).toBe(dialogTexts[0]);
    expect(within(rowsAfter[2]).getAllByRole("cell")[4].firstChild).toBe(dialogTexts[2]);
    expect(within(rowsAfter[1]).getAllByRole("cell")[4]).toHaveAttribute("title", "No longer italic");
  });

  it("shows the timecodes of the current rate in a row drawn again for its dialog after rate changes", async () => {
    const user = await renderScreen();
    await loadSample(user);
    await user.selectOptions(rateSelect(), "29.97 fps (NTSC / Drop-Frame)");
    expect(previewRows()[1].slice(1, 4)).toEqual(["00:00:59;28", "00:01:02;00", "00:00:02;00"]);
    const sample = new TextDecoder().decode(files.get("/home/sub/Episode 1/sample.srt"));
    files.set("/home/sub/Episode 1/sample.srt", encode(sample.replace("<i>Italic</i> line", "Spoken")));

    // Back to the rate the rows were first drawn at: the row drawn again and its neighbours agree.
    await user.selectOptions(rateSelect(), "24 fps");
    expect(previewRows().map((row) => row.slice(0, 5))).toEqual([
      ["1", "00:00:01:00", "00:00:03:12", "00:00:02:12", "Hello\nworld"],
      ["2", "00:01:00:00", "00:01:02:00", "00:00:02:00", "Spoken"],
      ["3", "00:10:00:00", "00:10:01:00", "00:00:01:00", "A\nB"],
    ]);
  });

  it("clears the file when the re-read finds no cue any more", async () => {
    const user = await renderScreen();
    await loadSample(user);
    files.set("/home/sub/Episode 1/sample.srt", NO_CUES);
    await user.selectOptions(rateSelect(), "30 fps");
    expect(status()).toBe("読み込みエラー: 字幕データが見つかりませんでした");
    expect(fileInfo()).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
  });
});

describe("export", () => {
  it("builds the workbook, asks where to save it, and writes it", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const where = deferred<string | null>();
    save.mockReturnValueOnce(where.promise);

    await user.click(exportButton());
    expect(status()).toBe("保存先を選択してください...");
    expect(save).toHaveBeenCalledWith({
      filters: [{ name: "Excel Workbook", extensions: ["xlsx"] }],
      defaultPath: "sample_\u30B9\u30DB\u309A\u30C3\u30C6\u30A3\u30F3\u30AF\u3099\u30EA\u30B9\u30C8.xlsx",
    });
    expect(exportButton()).toBeDisabled();
    await act(async () => where.resolve("/out/list.xlsx"));

    expect(status()).toBe("保存完了: /out/list.xlsx");
    expect(writeFile).toHaveBeenCalledTimes(1);
    const [path, bytes] = writeFile.mock.calls[0];
    expect(path).toBe("/out/list.xlsx");
    expect([...bytes.subarray(0, 4)]).toEqual([0x50, 0x4b, 0x03, 0x04]);
    expect(exportButton()).toBeEnabled();
  });

  it("writes nothing when the save dialog is cancelled", async () => {
    const user = await renderScreen();
    await loadSample(user);
    save.mockResolvedValueOnce(null);
    await user.click(exportButton());
    expect(status()).toBe("保存がキャンセルされました");
    expect(writeFile).not.toHaveBeenCalled();
    expect(console.error).not.toHaveBeenCalled();
  });

  it("reports a failed write and keeps everything else", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const failure = "failed to write bytes to file at path: /out/list.xlsx with error: Permission denied (os error 13)";
    writeFile.mockRejectedValueOnce(failure);
    await user.click(exportButton());
    expect(status()).toBe("書き出しエラー: " + failure);
    expect(console.error).toHaveBeenCalledWith(failure);
    expect(previewRows()).toHaveLength(3);
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|3 件|24 fps");
    expect(exportButton()).toBeEnabled();
  });
});

describe("busy", () => {
  it("disables both buttons and pulses the dot during a load, but not the select", async () => {
    const user = await renderScreen();
    const chosen = deferred<string | null>();
    open.mockReturnValueOnce(chosen.promise);
    await user.click(loadButton());
    expect(loadButton()).toBeDisabled();
    expect(exportButton()).toBeDisabled();
    expect(rateSelect()).toBeEnabled();
    expect(statusDot()).toHaveClass("animate-pulse", "bg-amber-400");
    await act(async () => chosen.resolve(null));
    expect(loadButton()).toBeEnabled();
    expect(statusDot()).not.toHaveClass("animate-pulse");
    expect(statusDot()).toHaveClass("bg-slate-400");
  });

  it("lets a rate change during a load re-read the loaded file at once; the later action sets the status", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const chosen = deferred<string | null>();
    const reread = deferred<Uint8Array>();
    open.mockReturnValueOnce(chosen.promise);
    await user.click(loadButton());
    expect(status()).toBe("SRTファイルを選択してください...");

    readTextFile.mockReturnValueOnce(reread.promise);
    await user.selectOptions(rateSelect(), "25 fps (PAL)");
    expect(readTextFile).toHaveBeenLastCalledWith("/home/sub/Episode 1/sample.srt");
    expect(previewRows()[1][1]).toBe("00:01:00:00");

    // The re-read ends first and clears the shared flag while the load still waits for its dialog.
    await act(async () => reread.resolve(SAMPLE));
    expect(status()).toBe("3件のセリフを読み込みました");
    expect(loadButton()).toBeEnabled();

    await act(async () => chosen.resolve("/home/sub/other.srt"));
    expect(status()).toBe("2件のセリフを読み込みました");
    expect(fileInfo()).toBe("読み込みファイル: other.srt|2 件|25 fps");
    expect(previewRows().map((row) => row[0])).toEqual(["7", "8"]);
  });

  it.each([
    ["finds the same cues", (reread: Deferred<Uint8Array>) => reread.resolve(SAMPLE), []],
    [
      "finds no cue",
      (reread: Deferred<Uint8Array>) => reread.resolve(NO_CUES),
      [new Error("字幕データが見つかりませんでした")],
    ],
    [
      "fails",
      (reread: Deferred<Uint8Array>) => reread.reject(MISSING("/home/sub/Episode 1/sample.srt")),
      [MISSING("/home/sub/Episode 1/sample.srt")],
    ],
  ])(
    "keeps the file loaded meanwhile when the re-read of the previous one %s afterwards",
    async (_, settle, logged) => {
      const { user, chosen, reread } = await rereadWhileDialogWaits(open, loadButton);

      await act(async () => chosen.resolve("/home/sub/other.srt"));
      expect(status()).toBe("2件のセリフを読み込みました");
      await act(async () => settle(reread));

      expect(status()).toBe("2件のセリフを読み込みました");
      expect(fileInfo()).toBe("読み込みファイル: other.srt|2 件|25 fps");
      expect(previewRows().map((row) => [row[0], row[4]])).toEqual([
        ["7", "Other"],
        ["8", "Next"],
      ]);
      expect(loadButton()).toBeEnabled();
      expect(vi.mocked(console.error).mock.calls).toEqual(logged.map((failure) => [failure]));

      await user.click(exportButton());
      expect(status()).toBe("保存完了: /out/list.xlsx");
      expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ defaultPath: expect.stringMatching(/^other_/) }));
      const strings = await writtenStrings();
      expect(strings).toContain("Next");
      expect(strings).not.toContain("Hello");
    },
  );

  it("keeps the cues of the later rate's re-read when the earlier one answers last", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const first = deferred<Uint8Array>();
    const second = deferred<Uint8Array>();
    readTextFile.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await user.selectOptions(rateSelect(), "25 fps (PAL)");
    await user.selectOptions(rateSelect(), "30 fps");

    // The file changed on disk between the two reads: only the later one has its fourth cue.
    const grown = new TextDecoder().decode(SAMPLE) + "\r\n4\r\n00:20:00,000 --> 00:20:02,000\r\nAdded\r\n";
    await act(async () => second.resolve(encode(grown)));
    expect(status()).toBe("4件のセリフを読み込みました");
    await act(async () => first.resolve(SAMPLE));

    expect(status()).toBe("4件のセリフを読み込みました");
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|4 件|30 fps");
    expect(previewRows().map((row) => row[0])).toEqual(["1", "2", "3", "4"]);
    expect(loadButton()).toBeEnabled();
    expect(console.error).not.toHaveBeenCalled();
  });

  it("keeps the cues of a load of the same file begun after a re-read that answers last", async () => {
    const { user, chosen, reread } = await rereadWhileDialogWaits(save, exportButton);
    // The export ends first and frees the buttons while the re-read still runs.
    await act(async () => chosen.resolve(null));
    expect(loadButton()).toBeEnabled();

    files.set("/home/sub/Episode 1/sample.srt", OTHER);
    await user.click(loadButton());
    expect(status()).toBe("2件のセリフを読み込みました");
    await act(async () => reread.resolve(SAMPLE));

    expect(status()).toBe("2件のセリフを読み込みました");
    expect(fileInfo()).toBe("読み込みファイル: sample.srt|2 件|25 fps");
    expect(previewRows().map((row) => row[0])).toEqual(["7", "8"]);
  });

  it("exports the rows of the moment the button was pressed, even if the rate changes meanwhile", async () => {
    const user = await renderScreen();
    await loadSample(user);
    const where = deferred<string | null>();
    save.mockReturnValueOnce(where.promise);
    await user.click(exportButton());
    await user.selectOptions(rateSelect(), "29.97 fps (NTSC / Drop-Frame)");
    expect(status()).toBe("3件のセリフを読み込みました");
    await act(async () => where.resolve("/out/list.xlsx"));
    expect(status()).toBe("保存完了: /out/list.xlsx");
    const strings = await writtenStrings();
    expect(strings).toContain("00:00:03:12");
    expect(strings).not.toContain("00:00:03;15");
  });
});

// Two actions at once, each answered when the test says: which one's result the screen keeps. The
// user can start a second load or an export while another action runs only once a re-read that
// ended frees the buttons, which is why most rows change the rate first.
describe("the action that decides what is shown", () => {
  type User = ReturnType<typeof userEvent.setup>;
  const SAMPLE_PATH = "/home/sub/Episode 1/sample.srt";
  const OTHER_PATH = "/home/sub/other.srt";
  const CHOSEN_LAST = "/home/sub/c.srt";
  const GONE = "/home/sub/gone.srt";
  const GROWN = encode(new TextDecoder().decode(SAMPLE) + "\r\n4\r\n00:20:00,000 --> 00:20:02,000\r\nAdded\r\n");
  // One text of each file's cues, to tell which file's rows a workbook holds.
  const MARKERS = ["Hello", "Added", "Other", "Chosen last"];
  const NO_CUE = new Error("字幕データが見つかりませんでした");
  const loaded = (count: number) => `${count}件のセリフを読み込みました`;

  beforeEach(() => files.set(CHOSEN_LAST, encode("9\n00:00:03,000 --> 00:00:04,000\nChosen last\n")));

  function hold<T>(mock: { mockReturnValueOnce(answer: Promise<T>): unknown }): Deferred<T> {
    const answer = deferred<T>();
    mock.mockReturnValueOnce(answer.promise);
    return answer;
  }
  const holdRead = () => hold<Uint8Array>(readTextFile);
  const give = <T,>(held: Deferred<T>, value: T) => act(async () => held.resolve(value));
  const refuse = (held: Pick<Deferred<unknown>, "reject">, failure: unknown) => act(async () => held.reject(failure));
  const rate = (user: User, label: string) => user.selectOptions(rateSelect(), label);
  async function load(user: User, chosen: string | null) {
    open.mockResolvedValueOnce(chosen);
    await user.click(loadButton());
  }

  /** Loads the other file, whose read waits, then frees the buttons with a rate change. */
  async function slowLoad(user: User) {
    const read = holdRead();
    await load(user, OTHER_PATH);
    await rate(user, "25 fps (PAL)");
    expect(loadButton()).toBeEnabled();
    return read;
  }

  /** Changes the rate twice: the first re-read ends and frees the buttons, the second waits. */
  async function pendingReread(user: User) {
    const first = holdRead();
    await rate(user, "25 fps (PAL)");
    const second = holdRead();
    await rate(user, "30 fps");
    await give(first, SAMPLE);
    expect(loadButton()).toBeEnabled();
    return second;
  }

  async function exportWaiting(user: User) {
    const where = hold<string | null>(save);
    await user.click(exportButton());
    return where;
  }

  const showsLast = { status: loaded(1), file: "読み込みファイル: c.srt|1 件|25 fps", nos: ["9"], written: ["Chosen last"] };
  const showsOther = (fps: number) => ({
    status: loaded(2),
    file: `読み込みファイル: other.srt|2 件|${fps} fps`,
    nos: ["7", "8"],
    written: ["Other"],
  });
  const showsSample = (status: string, fps: number) => ({
    status,
    file: `読み込みファイル: sample.srt|3 件|${fps} fps`,
    nos: ["1", "2", "3"],
    written: ["Hello"],
  });
  const showsGrown = {
    status: loaded(4),
    file: "読み込みファイル: sample.srt|4 件|30 fps",
    nos: ["1", "2", "3", "4"],
    written: ["Hello", "Added"],
  };
  const showsNothing = { status: "読み込みエラー: 字幕データが見つかりませんでした", file: null, nos: [], written: null };
  const readFailed = (path: string) => "読み込みエラー: " + MISSING(path);

  type Expected = { status: string; file: string | null; nos: string[]; written: string[] | null; logged: readonly unknown[] };
  const cases: Array<[string, (user: User) => Promise<void>, Expected]> = [
    // A load and a later load: the later one decides, whatever the earlier one finds.
    ["a load that finds cues after a later load", async (user) => {
      const read = await slowLoad(user);
      await load(user, CHOSEN_LAST);
      await give(read, OTHER);
    }, { ...showsLast, logged: [] }],
    ["a load that finds no cue after a later load", async (user) => {
      const read = await slowLoad(user);
      await load(user, CHOSEN_LAST);
      await give(read, NO_CUES);
    }, { ...showsLast, logged: [NO_CUE] }],
    ["a load that fails after a later load", async (user) => {
      const read = await slowLoad(user);
      await load(user, CHOSEN_LAST);
      await refuse(read, MISSING(OTHER_PATH));
    }, { ...showsLast, logged: [MISSING(OTHER_PATH)] }],
    ["a load whose dialog answers after a later load", async (user) => {
      const chosen = hold<string | null>(open);
      await user.click(loadButton());
      await rate(user, "25 fps (PAL)");
      await load(user, CHOSEN_LAST);
      await give(chosen, OTHER_PATH);
    }, { ...showsLast, logged: [] }],
    ["a load still reading when a later one ends, then ending", async (user) => {
      const read = await slowLoad(user);
      const last = holdRead();
      await load(user, CHOSEN_LAST);
      await give(read, OTHER);
      expect(status()).toBe("ファイルを読み込んでいます...");
      expect(fileInfo()).toBe("読み込みファイル: sample.srt|3 件|25 fps");
      await give(last, files.get(CHOSEN_LAST)!);
    }, { ...showsLast, logged: [] }],
    ["a load that finds cues after a later load was cancelled", async (user) => {
      const read = await slowLoad(user);
      await load(user, null);
      await give(read, OTHER);
    }, { ...showsSample("ファイル選択がキャンセルされました", 25), logged: [] }],
    ["a load that finds cues after a later load failed to read", async (user) => {
      const read = await slowLoad(user);
      await load(user, GONE);
      await give(read, OTHER);
    }, { ...showsSample(readFailed(GONE), 25), logged: [MISSING(GONE)] }],
    ["a load that finds cues after a later load found none", async (user) => {
      const read = await slowLoad(user);
      await load(user, "/home/sub/empty.srt");
      await give(read, OTHER);
    }, { ...showsNothing, logged: [NO_CUE] }],

    // A load and a re-read begun during it: whichever ends last sets the status.
    ["a load that ends after a rate change's re-read", async (user) => {
      await give(await slowLoad(user), OTHER);
    }, { ...showsOther(25), logged: [] }],
    ["a load that ends before a rate change's re-read", async (user) => {
      const read = holdRead();
      await load(user, OTHER_PATH);
      const reread = holdRead();
      await rate(user, "25 fps (PAL)");
      await give(read, OTHER);
      await give(reread, GROWN);
    }, { ...showsOther(25), logged: [] }],

    // A re-read and a load begun during it: a load that loaded nothing leaves the re-read's result.
    ...([
      ["cancelled", (user: User) => load(user, null), []],
      ["whose read failed", (user: User) => load(user, GONE), [MISSING(GONE)]],
    ] as const).flatMap(([how, loadNothing, logged]): Array<[string, (user: User) => Promise<void>, Expected]> => [
      [`a re-read that finds the file grown after a load ${how}`, async (user) => {
        const reread = await pendingReread(user);
        await loadNothing(user);
        await give(reread, GROWN);
      }, { ...showsGrown, logged }],
      [`a re-read that finds the file emptied after a load ${how}`, async (user) => {
        const reread = await pendingReread(user);
        await loadNothing(user);
        await give(reread, NO_CUES);
      }, { ...showsNothing, logged: [...logged, NO_CUE] }],
      [`a re-read that finds the file removed after a load ${how}`, async (user) => {
        const reread = await pendingReread(user);
        await loadNothing(user);
        await refuse(reread, MISSING(SAMPLE_PATH));
      }, { ...showsSample(readFailed(SAMPLE_PATH), 30), logged: [...logged, MISSING(SAMPLE_PATH)] }],
    ]),
    ["a re-read that ends after a load found no cue", async (user) => {
      const reread = await pendingReread(user);
      await load(user, "/home/sub/empty.srt");
      await give(reread, GROWN);
    }, { ...showsNothing, logged: [NO_CUE] }],
    ["a re-read that ends after a load loaded another file", async (user) => {
      const reread = await pendingReread(user);
      await load(user, OTHER_PATH);
      await give(reread, GROWN);
    }, { ...showsOther(30), logged: [] }],
    ["a re-read that ends while a load waits for its dialog, which is then cancelled", async (user) => {
      const reread = await pendingReread(user);
      const chosen = hold<string | null>(open);
      await user.click(loadButton());
      await give(reread, GROWN);
      expect(status()).toBe(loaded(4));
      await give(chosen, null);
    }, { ...showsGrown, status: "ファイル選択がキャンセルされました", logged: [] }],

    // A re-read and a later one: the later one decides, even when it ends last.
    ["a re-read that ends before a later one", async (user) => {
      const first = holdRead();
      await rate(user, "25 fps (PAL)");
      const second = holdRead();
      await rate(user, "30 fps");
      await give(first, GROWN);
      await give(second, SAMPLE);
    }, { ...showsSample(loaded(3), 30), logged: [] }],

    // An export writes the rows of the moment its button was pressed, whatever ends meanwhile.
    ["an export during a load", async (user) => {
      const read = await slowLoad(user);
      const where = await exportWaiting(user);
      await give(read, OTHER);
      await give(where, "/out/list.xlsx");
    }, { ...showsOther(25), status: "保存完了: /out/list.xlsx", written: ["Hello"], logged: [] }],
    ["an export during a re-read", async (user) => {
      const reread = await pendingReread(user);
      const where = await exportWaiting(user);
      await give(reread, GROWN);
      await give(where, "/out/list.xlsx");
    }, { ...showsGrown, status: "保存完了: /out/list.xlsx", written: ["Hello"], logged: [] }],
    ["an export of a later load's rows while an earlier load ends", async (user) => {
      const read = await slowLoad(user);
      await load(user, CHOSEN_LAST);
      const where = await exportWaiting(user);
      await give(read, OTHER);
      await give(where, "/out/list.xlsx");
    }, { ...showsLast, status: "保存完了: /out/list.xlsx", logged: [] }],
  ];

  it.each(cases)("%s", async (_, steps, want) => {
    const user = await renderScreen();
    await loadSample(user);
    await steps(user);

    expect(status()).toBe(want.status);
    expect(fileInfo()).toBe(want.file);
    expect(previewRows().map((row) => row[0])).toEqual(want.nos);
    expect(loadButton()).toBeEnabled();
    expect(vi.mocked(console.error).mock.calls).toEqual(want.logged.map((failure) => [failure]));
    if (want.written === null) {
      expect(exportButton()).toBeDisabled();
      return;
    }
    if (writeFile.mock.calls.length === 0) await user.click(exportButton());
    const strings = await writtenStrings();
    expect(MARKERS.filter((marker) => strings.includes(marker))).toEqual(want.written);
  });
});

describe("rows", () => {
  it("are built again for new cues or a new rate, not for a status change", async () => {
    const user = await renderScreen();
    expect(buildSpottingRows).not.toHaveBeenCalled();
    await loadSample(user);
    expect(buildSpottingRows).toHaveBeenCalledTimes(1);

    open.mockResolvedValueOnce(null);
    await user.click(loadButton());
    expect(status()).toBe("ファイル選択がキャンセルされました");
    expect(buildSpottingRows).toHaveBeenCalledTimes(1);

    const reread = deferred<Uint8Array>();
    readTextFile.mockReturnValueOnce(reread.promise);
    await user.selectOptions(rateSelect(), "50 fps");
    expect(buildSpottingRows).toHaveBeenCalledTimes(2);
    expect(buildSpottingRows).toHaveBeenLastCalledWith(expect.any(Array), 50, false);
    // The file changed on disk meanwhile: the re-read brings new cues.
    await act(async () => reread.resolve(OTHER));
    expect(buildSpottingRows).toHaveBeenCalledTimes(3);
  });

  it("are not drawn again when only the status or the busy flag changes", async () => {
    const user = await renderScreen();
    await loadSample(user);
    expect(toDialogRichText).toHaveBeenCalledTimes(3);
    const drawn = within(screen.getByRole("table")).getAllByRole("row");

    // A cancelled open and a whole export: busy on and off, four status texts.
    const chosen = deferred<string | null>();
    open.mockReturnValueOnce(chosen.promise);
    await user.click(loadButton());
    expect(statusDot()).toHaveClass("animate-pulse");
    await act(async () => chosen.resolve(null));
    expect(status()).toBe("ファイル選択がキャンセルされました");
    await user.click(exportButton());
    expect(status()).toBe("保存完了: /out/list.xlsx");
    expect(toDialogRichText).toHaveBeenCalledTimes(3);
    const after = within(screen.getByRole("table")).getAllByRole("row");
    expect(after).toHaveLength(drawn.length);
    after.forEach((row, index) => expect(row).toBe(drawn[index]));

    // A new rate writes its timecodes into the rows on screen; their dialogs are not worked out again.
    await user.selectOptions(rateSelect(), "50 fps");
    expect(previewRows()[0][2]).toBe("00:00:03:25");
    expect(toDialogRichText).toHaveBeenCalledTimes(3);
    within(screen.getByRole("table")).getAllByRole("row").forEach((row, index) => expect(row).toBe(drawn[index]));
  });
});

describe("update banner", () => {
  const release = {
    rid: 42,
    currentVersion: "0.1.1",
    version: "0.2.0",
    date: "2026-01-01T00:00:00Z",
    body: "Faster export\nFixes for drop-frame",
    rawJson: {},
  };

  it("offers a release found at start, with its notes and their line breaks", async () => {
    shell.handlers["plugin:updater|check"] = () => release;
    await renderScreen();
    expect(screen.getByText("新しいバージョン 0.2.0 があります")).toBeInTheDocument();
    const notes = screen.getByText(/Faster export/);
    expect(notes.textContent).toBe("Faster export\nFixes for drop-frame");
    expect(notes).toHaveClass("whitespace-pre-wrap");
    expect(screen.getByRole("button", { name: "更新して再起動" })).toBeEnabled();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it.each([null, "", undefined])("shows no notes paragraph for notes %j", async (body) => {
    shell.handlers["plugin:updater|check"] = () => ({ ...release, body });
    await renderScreen();
    const title = screen.getByText("新しいバージョン 0.2.0 があります");
    expect(title.parentElement!.children).toHaveLength(1);
  });

  it("shows the download's progress, then restarts", async () => {
    shell.handlers["plugin:updater|check"] = () => release;
    const install = deferred<null>();
    let channel: bridge.Channel<unknown> | undefined;
    shell.handlers["plugin:updater|download_and_install"] = (args) => {
      channel = args.onEvent as bridge.Channel<unknown>;
      expect(args.rid).toBe(42);
      return install.promise;
    };
    const restart = vi.fn(() => null);
    shell.handlers["plugin:process|restart"] = restart;
    const user = await renderScreen();

    await user.click(screen.getByRole("button", { name: "更新して再起動" }));
    const button = () => screen.getByRole("button", { name: /ダウンロード中|更新して再起動/ });
    const fill = () => screen.getByRole("progressbar").firstElementChild as HTMLElement;
    expect(button()).toHaveTextContent("ダウンロード中 0%");
    expect(button()).toBeDisabled();
    expect(fill().style.width).toBe("0%");

    const seen: string[] = [];
    const send = async (message: unknown) => {
      await act(async () => channel!.onmessage(message));
      seen.push(button().textContent!);
    };
    await send({ event: "Started", data: { contentLength: 1000 } });
    await send({ event: "Progress", data: { chunkLength: 250 } });
    await send({ event: "Progress", data: { chunkLength: 250 } });
    expect(fill().style.width).toBe("50%");
    await send({ event: "Progress", data: { chunkLength: 500 } });
    await send({ event: "Finished" });
    expect(seen).toEqual(["ダウンロード中 0%", "ダウンロード中 25%", "ダウンロード中 50%", "ダウンロード中 100%", "ダウンロード中 100%"]);
    expect(restart).not.toHaveBeenCalled();

    await act(async () => install.resolve(null));
    expect(restart).toHaveBeenCalledTimes(1);
    expect(dialogs).toEqual([]);
  });

  it("goes back to the offer after a failure at 40% and starts again from 0", async () => {
    shell.handlers["plugin:updater|check"] = () => release;
    const failure = "signature verification failed";
    shell.handlers["plugin:updater|download_and_install"] = (args) => {
      const channel = args.onEvent as bridge.Channel<unknown>;
      channel.onmessage({ event: "Started", data: { contentLength: 100 } });
      channel.onmessage({ event: "Progress", data: { chunkLength: 40 } });
      return new Promise((_, reject) => setTimeout(() => reject(failure), 0));
    };
    const user = await renderScreen();
    await user.click(screen.getByRole("button", { name: "更新して再起動" }));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 5)));

    expect(screen.getByRole("button", { name: "更新して再起動" })).toBeEnabled();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByText("新しいバージョン 0.2.0 があります")).toBeInTheDocument();
    expect(dialogs).toEqual([{ title: "アップデートに失敗しました", message: failure, kind: "error" }]);
    expect(console.error).toHaveBeenCalledWith(failure);

    shell.handlers["plugin:updater|download_and_install"] = () => new Promise(() => {});
    await user.click(screen.getByRole("button", { name: "更新して再起動" }));
    expect(screen.getByRole("button", { name: "ダウンロード中 0%" })).toBeDisabled();
  });
});

describe("menu check", () => {
  it("tells the current version, known once the version query has answered", async () => {
    const version = deferred<string>();
    getVersion.mockReturnValueOnce(version.promise);
    await renderScreen();
    expect(menuAction).not.toBeNull();

    await act(async () => menuAction!());
    expect(dialogs).toEqual([{ title: "アップデート", message: "最新版をお使いです。", kind: "info" }]);

    await act(async () => version.resolve("0.1.1"));
    await act(async () => menuAction!());
    expect(dialogs[1]).toEqual({ title: "アップデート", message: "最新版をお使いです（バージョン 0.1.1）。", kind: "info" });
  });

  it("removes a banner on screen before saying the version is current", async () => {
    let answer: unknown = { rid: 1, currentVersion: "0.1.1", version: "0.2.0", body: null };
    shell.handlers["plugin:updater|check"] = () => answer;
    let bannerWhileDialog: boolean | null = null;
    shell.handlers["plugin:dialog|message"] = () => {
      bannerWhileDialog = screen.queryByText("新しいバージョン 0.2.0 があります") !== null;
      return null;
    };
    await renderScreen();
    expect(screen.getByText("新しいバージョン 0.2.0 があります")).toBeInTheDocument();
    answer = null;
    await act(async () => menuAction!());
    expect(bannerWhileDialog).toBe(false);
    expect(screen.queryByText(/新しいバージョン/)).toBeNull();
  });

  it("shows a release found from the menu in the banner, replacing the one offered", async () => {
    let answer: unknown = { rid: 1, currentVersion: "0.1.1", version: "0.2.0", body: "old" };
    shell.handlers["plugin:updater|check"] = () => answer;
    await renderScreen();
    answer = { rid: 2, currentVersion: "0.1.1", version: "0.3.0", body: "new" };
    await act(async () => menuAction!());
    expect(screen.getByText("新しいバージョン 0.3.0 があります")).toBeInTheDocument();
    expect(screen.queryByText("新しいバージョン 0.2.0 があります")).toBeNull();
    expect(dialogs).toEqual([]);
  });

  it("keeps the banner and shows the updater's text when the check fails", async () => {
    let fail = false;
    shell.handlers["plugin:updater|check"] = () => {
      if (fail) throw "error sending request for url (https://example.invalid/latest.json)";
      return { rid: 1, currentVersion: "0.1.1", version: "0.2.0", body: "" };
    };
    await renderScreen();
    fail = true;
    await act(async () => menuAction!());
    expect(dialogs).toEqual([
      {
        title: "アップデートを確認できませんでした",
        message:
          "ネットワーク接続を確認して、もう一度お試しください。\n\nerror sending request for url (https://example.invalid/latest.json)",
        kind: "error",
      },
    ]);
    expect(screen.getByText("新しいバージョン 0.2.0 があります")).toBeInTheDocument();
  });

  it("drops a second choice while the first check's dialog is open, and any choice during a download", async () => {
    const dismissed = deferred<null>();
    shell.handlers["plugin:dialog|message"] = (args) => {
      dialogs.push({ message: args.message, title: args.title, kind: args.kind });
      return dismissed.promise;
    };
    await renderScreen();
    const checks = () => invoke.mock.calls.filter(([key]) => key === "plugin:updater|check").length;
    expect(checks()).toBe(1);
    await act(async () => {
      menuAction!();
      menuAction!();
    });
    expect(checks()).toBe(2);
    await act(async () => menuAction!());
    expect(checks()).toBe(2);
    await act(async () => dismissed.resolve(null));
    await act(async () => menuAction!());
    expect(checks()).toBe(3);
  });

  it("does nothing when chosen while a download runs", async () => {
    shell.handlers["plugin:updater|check"] = () => ({ rid: 1, currentVersion: "0.1.1", version: "0.2.0", body: "" });
    shell.handlers["plugin:updater|download_and_install"] = () => new Promise(() => {});
    const user = await renderScreen();
    await user.click(screen.getByRole("button", { name: "更新して再起動" }));
    await act(async () => menuAction!());
    expect(invoke.mock.calls.filter(([key]) => key === "plugin:updater|check")).toHaveLength(1);
    expect(dialogs).toEqual([]);
  });
});
