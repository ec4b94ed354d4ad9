// The screen against the engine's floor, run in the real window by the window driver. For each fixture,
// in interleaved rounds, the screen's time and the floor's time for the same change on screen:
// - load: the load button's click (the open dialog answers at once) to the preview painted with every
//   row, from a screen without a preview; floor: a copy of the drawn preview card and file line cloned
//   into a static copy of that screen, and the status text set;
// - busy: a cancelled open with the rows on screen (busy on, two status texts, busy off) to painted;
//   floor: the same class, attribute and text changes made in the static copy;
// - rate: a change of the frame-rate select between 24 fps and 29.97 fps drop-frame to the new
//   timecodes painted, and, apart, to the re-read's end painted; floor: the three timecode texts of
//   every row set in place in a static copy of the screen. Of the change, the time until the new
//   timecodes are in the document is kept too: the page's own work before the engine's.
// The static copy is a deep clone of the page's own markup, shown in the screen's place while the
// screen is hidden, so both draw the same bytes under the same style sheet.
const dir = test.env.dir;
const counts = test.env.counts.split(",").map(Number);
const rounds = test.env.rounds.split(",").map(Number);
const root = document.getElementById("root");
const byText = (scope, selector, text) => Array.from(scope.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
const loadButton = () => byText(root, "button", "SRTを読み込む");
const status = () => (root.querySelector('[role="status"]') || {}).textContent || "";
const bodyRows = (scope) => scope.querySelector("tbody")?.rows ?? [];
// Two animation frames: the first runs before the paint that shows the change, the second after it.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Polled at once after every task, so the time is taken right when the change is in the document.
async function until(predicate, what) {
  const start = performance.now();
  while (!predicate()) {
    if (performance.now() - start > Number(test.env.wait ?? 600000)) {
      await test.done({ ok: false, failures: ["timed out waiting for " + what] });
      throw new Error(what);
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

// The static copy in the screen's place; `undo` brings the screen back.
function staticCopy() {
  const copy = root.cloneNode(true);
  copy.removeAttribute("id");
  root.style.display = "none";
  root.after(copy);
  return {
    copy,
    async undo() {
      copy.remove();
      root.style.display = "";
      await painted();
    },
  };
}

const loaded = (count) => `${count}件のセリフを読み込みました`;

async function loadFile(name, done) {
  await test.answerOpen(`${dir}/${name}`);
  loadButton().click();
  await until(done, name);
  await painted();
}

const clearScreen = () => loadFile("empty.srt", () => bodyRows(root).length === 0 && !loadButton().disabled);

async function changeRate(label) {
  const select = root.querySelector("select");
  select.value = Array.from(select.options).find((o) => o.textContent === label).value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

const timecodes = () => Array.from(bodyRows(root), (tr) => [1, 2, 3].map((i) => tr.cells[i].textContent));

const RATES = ["29.97 fps (NTSC / Drop-Frame)", "24 fps"];

await test.waitFor(() => loadButton(), "the load button");
const results = [];
for (const [which, count] of counts.entries()) {
  const times = { load: [], loadFloor: [], busy: [], busyFloor: [], rate: [], rateInDom: [], rateSettled: [], rateFloor: [] };
  const lastStart = () => bodyRows(root)[count - 1]?.cells[1].textContent ?? "";

  // Warm-up, untimed: the drawn preview to clone, and the timecode texts at both rates.
  await clearScreen();
  await loadFile(`cues-${count}.srt`, () => bodyRows(root).length === count && status() === loaded(count));
  const card = root.querySelector("table").closest(".rounded-xl");
  const fileLine = root.querySelector(".bg-blue-50");
  const texts = { [RATES[1]]: timecodes() };
  await changeRate(RATES[0]);
  await until(() => lastStart().includes(";") && !loadButton().disabled, "drop-frame timecodes");
  texts[RATES[0]] = timecodes();
  await changeRate(RATES[1]);
  await until(() => !lastStart().includes(";") && !loadButton().disabled, "non-drop timecodes");
  await painted();

  for (let round = 0; round < rounds[which]; round++) {
    const floorFirst = round % 2 === 1;

    // Load.
    const realLoad = async () => {
      await clearScreen();
      const start = performance.now();
      await loadFile(`cues-${count}.srt`, () => bodyRows(root).length === count && status() === loaded(count));
      times.load.push(performance.now() - start);
    };
    const floorLoad = async () => {
      await clearScreen();
      const { copy, undo } = staticCopy();
      await painted();
      const column = copy.firstElementChild.firstElementChild;
      const controls = column.children[column.children.length - 2];
      const statusBox = copy.querySelector('[role="status"]');
      const start = performance.now();
      controls.appendChild(fileLine.cloneNode(true));
      column.appendChild(card.cloneNode(true));
      statusBox.textContent = loaded(count);
      await painted();
      times.loadFloor.push(performance.now() - start);
      await undo();
    };
    for (const step of floorFirst ? [floorLoad, realLoad] : [realLoad, floorLoad]) await step();
    if (bodyRows(root).length !== count) await loadFile(`cues-${count}.srt`, () => bodyRows(root).length === count && !loadButton().disabled);

    // Busy on and off.
    const realBusy = async () => {
      await test.answerOpen(null);
      const start = performance.now();
      loadButton().click();
      await until(() => status() === "ファイル選択がキャンセルされました" && !loadButton().disabled, "the cancelled open");
      await painted();
      times.busy.push(performance.now() - start);
    };
    const floorBusy = async () => {
      const { copy, undo } = staticCopy();
      await painted();
      const statusBox = copy.querySelector('[role="status"]');
      const dot = statusBox.previousElementSibling.firstElementChild;
      const buttons = Array.from(copy.querySelectorAll("button"));
      const idle = dot.className;
      const start = performance.now();
      buttons.forEach((button) => (button.disabled = true));
      dot.className = idle.replace("bg-slate-400", "animate-pulse bg-amber-400");
      statusBox.textContent = "SRTファイルを選択してください...";
      statusBox.textContent = "ファイル選択がキャンセルされました";
      dot.className = idle;
      buttons.forEach((button) => (button.disabled = false));
      await painted();
      times.busyFloor.push(performance.now() - start);
      await undo();
    };
    for (const step of floorFirst ? [floorBusy, realBusy] : [realBusy, floorBusy]) await step();

    // Frame rate, there and back.
    for (const [index, label] of RATES.entries()) {
      const dropFrame = index === 0;
      const realRate = async () => {
        // Mutation callbacks run right after the commit that changes the texts, before the engine lays them out.
        let inDom = 0;
        const observer = new MutationObserver(() => {
          if (inDom === 0 && lastStart().includes(";") === dropFrame) inDom = performance.now();
        });
        observer.observe(root.querySelector("tbody"), { subtree: true, characterData: true, childList: true });
        const start = performance.now();
        await changeRate(label);
        await until(() => lastStart().includes(";") === dropFrame, label);
        await painted();
        observer.disconnect();
        times.rateInDom.push(inDom - start);
        times.rate.push(performance.now() - start);
        await until(() => !loadButton().disabled, "the re-read");
        await painted();
        times.rateSettled.push(performance.now() - start);
      };
      const floorRate = async () => {
        const { copy, undo } = staticCopy();
        // The copy starts from the rate being left, whichever of the two ran first.
        const rows = bodyRows(copy);
        const setTexts = (source) => {
          for (let r = 0; r < rows.length; r++) {
            const cells = rows[r].cells;
            for (let c = 0; c < 3; c++) cells[c + 1].firstChild.nodeValue = source[r][c];
          }
        };
        setTexts(texts[RATES[1 - index]]);
        await painted();
        const start = performance.now();
        setTexts(texts[label]);
        await painted();
        times.rateFloor.push(performance.now() - start);
        await undo();
      };
      if (floorFirst) {
        await floorRate();
        await realRate();
      } else {
        await realRate();
        await floorRate();
      }
    }
  }
  const result = { count };
  for (const [key, values] of Object.entries(times)) result[key + "Ms"] = Math.round(median(values));
  result.samples = Object.fromEntries(Object.entries(times).map(([key, values]) => [key, values.map(Math.round)]));
  results.push(result);
}
await test.done({ ok: true, failures: [], results });
