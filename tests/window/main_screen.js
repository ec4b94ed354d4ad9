// The main screen in the real window: load a fixture, switch to drop-frame, export, and hand the
// preview's rows to the runner, which reads the written workbook back.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const dir = test.env.dir;
const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
const status = () => (document.querySelector('[role="status"]') || {}).textContent || "";
const bodyRows = () => Array.from(document.querySelectorAll("tbody tr"));
const descendants = (node) => {
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  const found = [];
  while (walker.nextNode()) found.push(walker.currentNode);
  return found;
};

await test.waitFor(() => byText("button", "SRTを読み込む"), "the load button");
check(status().includes("SRTファイルを読み込んでください"), "start status: " + status());

await test.answerOpen(dir + "/italic_crlf_bom.srt");
byText("button", "SRTを読み込む").click();
await test.waitFor(() => status().includes("3件のセリフを読み込みました"), "the loaded status");
check(bodyRows().length === 3, "three preview rows: " + bodyRows().length);
check(bodyRows()[0].textContent.includes("00:00:01:00"), "24 fps start of the first cue: " + bodyRows()[0].textContent);
const italic = bodyRows()[0].querySelector("i, em, [style*='italic'], .italic");
check(italic && italic.textContent.includes("こんにちは"), "the first dialog draws its italic run");

// The rest of the screen repaints without the table: its scroll box contains its layout and paint.
const contain = getComputedStyle(document.querySelector("table").parentElement).contain;
check(contain.includes("layout") && contain.includes("paint"), "the preview's scroll box is contained: " + contain);

const requests = await test.dialogRequests();
check(requests[0] && requests[0].kind === "open" && requests[0].filters[0].name === "Subtitles" && requests[0].filters[0].extensions[0] === "srt", "open asks for Subtitles/srt: " + JSON.stringify(requests[0]));

// A rate change, whose re-read finds the file unchanged, changes the timecode texts in place and
// nothing else of the table.
const tbody = document.querySelector("tbody");
const rowsBefore = bodyRows();
const nodesBefore = descendants(tbody);
const mutations = [];
const observer = new MutationObserver((records) => mutations.push(...records));
observer.observe(tbody, { subtree: true, childList: true, attributes: true, characterData: true });

const select = document.querySelector("select");
const dropIndex = Array.from(select.options).findIndex((o) => o.textContent === "29.97 fps (NTSC / Drop-Frame)");
check(dropIndex >= 0, "the drop-frame option is offered");
select.value = select.options[dropIndex].value;
select.dispatchEvent(new Event("change", { bubbles: true }));
await test.waitFor(() => bodyRows().length === 3 && bodyRows()[0].textContent.includes(";"), "semicolon timecodes");
await test.waitFor(() => status().includes("3件のセリフを読み込みました") && !byText("button", "SRTを読み込む").disabled, "the re-read");

await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
mutations.push(...observer.takeRecords());
observer.disconnect();
const nonText = mutations.filter((record) => record.type !== "characterData");
check(nonText.length === 0, "the rate change only changed texts: " + nonText.map((r) => r.type + " on " + r.target.nodeName).join(", "));
const changedCells = new Set(mutations.map((record) => record.target.parentNode));
const timecodeCells = rowsBefore.flatMap((tr) => [1, 2, 3].map((i) => tr.cells[i]));
check(
  changedCells.size === timecodeCells.length && timecodeCells.every((td) => changedCells.has(td)),
  "the texts changed are the start, end and duration of every row: " + Array.from(changedCells, (n) => n && n.textContent).join(" "),
);
const nodesAfter = descendants(tbody);
check(
  document.querySelector("tbody") === tbody && nodesAfter.length === nodesBefore.length && nodesAfter.every((node, i) => node === nodesBefore[i]),
  "the table's rows, cells and texts are the same nodes after the rate change",
);
check(bodyRows().every((tr, i) => tr === rowsBefore[i]), "the same row elements, in order");

// The page as drawn (the web view below the menu bar) goes to the artifacts; the window is 1080 x 800.
await test.post({ op: "screenshot", value: test.env.artifacts + "/main-screen.png" });
const geometry = await test.post({ op: "windowGeometry" });
check(geometry && geometry.width === 1080 && geometry.height === 800 && geometry.title === "Kadenza（SRT）", "the window: " + JSON.stringify(geometry));

const target = dir + "/spotting.xlsx";
await test.answerSave(target);
byText("button", "Excelで書き出す").click();
await test.waitFor(() => status().includes("保存完了: "), "the saved status", 30000);
check(status().includes("保存完了: " + target), "saved status names the path: " + status());
const save = (await test.dialogRequests()).find((r) => r.kind === "save");
check(save && save.filters[0].name === "Excel Workbook" && save.filters[0].extensions[0] === "xlsx", "save asks for Excel Workbook/xlsx");
check(save && save.defaultPath.startsWith("italic_crlf_bom"), "save suggests a name from the input: " + (save && save.defaultPath));

// The update menu item starts a manual check; the release host cannot be reached from here, so it
// ends in an error dialog.
check(await test.post({ op: "activateMenuItem", value: "アップデートを確認…" }), "the update item is in the application menu");
let failedCheck = null;
for (let i = 0; i < 300 && !failedCheck; i++) {
  failedCheck = (await test.dialogRequests()).find((r) => r.kind === "message" && r.messageKind === "error");
  if (!failedCheck) await test.sleep(100);
}
check(failedCheck, "a failed manual check shows an error dialog");

const rows = bodyRows().map((tr) => Array.from(tr.querySelectorAll("td")).slice(0, 5).map((td) => td.textContent.trim()));
await test.done({ ok: failures.length === 0, failures, check: "xlsx", xlsx: target, rows });
