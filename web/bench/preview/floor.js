// The screen against the engine's floor, run in the real window by the window driver. For each fixture,
// in interleaved rounds, the screen's time and the floor's time for the same change on screen:
// - load: the load button's click (the open dialog answers at once) to the preview painted with every
//   row, from a screen without a preview; floor: a copy of the drawn preview card and file line cloned
//   into a static copy of that screen, and the status text set;
// - busy: a cancelled open with the rows on screen (busy on, two status texts, busy off) to painted;
//   floor: the same class, attribute and text changes made in the static copy;
// - rate: a change of the frame-rate select between 24 fps and 29.97 fps drop-frame to the new
//   timecodes painted, and, apart, to the re-read's end painted; floor: the three timecode texts of
//   every row set in place in the screen's own table by this script. Of the change, the time until the
//   new timecodes are in the document is kept too: the page's own work before the engine's. Both sides
//   are watched by the same mutation observer.
// The static copy is a deep clone of the page's own markup, so both draw the same bytes under the same
// style sheet.
// `steps` (load, busy, rate) picks what is measured, so the largest counts can time the rate alone.
const dir = test.env.dir;
const counts = test.env.counts.split(",").map(Number);
const rounds = test.env.rounds.split(",").map(Number);
const steps = new Set((test.env.steps ?? "load,busy,rate").split(","));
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

// A static copy of the screen, put after it; each side is measured with the window scrolled to it, so
// the other stands outside the view and draws nothing. Nothing of either is hidden or shown again:
// switching is a scroll, not a new layout of every row, which is what keeps 100,000 rows measurable.
function staticCopy(source = root) {
  const copy = source.cloneNode(true);
  copy.removeAttribute("id");
  root.parentElement.appendChild(copy);
  return copy;
}

async function show(element) {
  window.scrollTo(0, element.offsetTop);
  await painted();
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

// Both sides carry the same observer: it shows when the new texts are in the document.
function watchTexts(dropFrame, lastStartOf) {
  const watch = { inDom: 0 };
  watch.observer = new MutationObserver(() => {
    if (watch.inDom === 0 && lastStartOf().includes(";") === dropFrame) watch.inDom = performance.now();
  });
  watch.observer.observe(root.querySelector("tbody"), { subtree: true, characterData: true, childList: true });
  return watch;
}

await test.waitFor(() => loadButton(), "the load button");
const results = [];
for (const [which, count] of counts.entries()) {
  const times = { load: [], loadFloor: [], busy: [], busyFloor: [], rate: [], rateInDom: [], rateSettled: [], rateFloor: [] };
  const lastStart = () => bodyRows(root)[count - 1]?.cells[1].textContent ?? "";

  // Warm-up, untimed: the screen without a preview, the drawn preview, the timecode texts at both rates.
  await clearScreen();
  const bare = root.cloneNode(true);
  await loadFile(`cues-${count}.srt`, () => bodyRows(root).length === count && status() === loaded(count));
  const card = root.querySelector("table").closest(".rounded-xl");
  const fileLine = root.querySelector(".bg-blue-50");
  const texts = { [RATES[1]]: timecodes() };
  await test.progress?.(`${count} cues: loaded`);
  await changeRate(RATES[0]);
  await until(() => lastStart().includes(";") && !loadButton().disabled, "drop-frame timecodes");
  texts[RATES[0]] = timecodes();
  await changeRate(RATES[1]);
  await until(() => !lastStart().includes(";") && !loadButton().disabled, "non-drop timecodes");
  await test.progress?.(`${count} cues: both rates read`);
  // The rate floor works in the screen's own table: the texts of the other rate written into it, as
  // the screen's own change does, then the texts of the screen's rate put back.
  const setScreenTexts = (label) => {
    const screenRows = bodyRows(root);
    const source = texts[label];
    for (let r = 0; r < screenRows.length; r++) {
      const cells = screenRows[r].cells;
      for (let c = 0; c < 3; c++) cells[c + 1].firstChild.nodeValue = source[r][c];
    }
  };
  // The copy for the busy floor, kept for the whole count, made only when it is measured.
  const copy = steps.has("busy") ? staticCopy() : null;
  await show(root);
  await test.progress?.(`${count} cues: warmed up`);

  for (let round = 0; round < rounds[which]; round++) {
    const floorFirst = round % 2 === 1;
    const inTurn = async (real, floor) => {
      for (const step of floorFirst ? [floor, real] : [real, floor]) await step();
    };

    if (steps.has("load")) {
      const realLoad = async () => {
        await clearScreen();
        const start = performance.now();
        await loadFile(`cues-${count}.srt`, () => bodyRows(root).length === count && status() === loaded(count));
        times.load.push(performance.now() - start);
      };
      const floorLoad = async () => {
        const empty = staticCopy(bare);
        await show(empty);
        const column = empty.firstElementChild.firstElementChild;
        const controls = column.children[column.children.length - 2];
        const statusBox = empty.querySelector('[role="status"]');
        const start = performance.now();
        controls.appendChild(fileLine.cloneNode(true));
        column.appendChild(card.cloneNode(true));
        statusBox.textContent = loaded(count);
        await painted();
        times.loadFloor.push(performance.now() - start);
        empty.remove();
        await show(root);
      };
      await inTurn(realLoad, floorLoad);
      await test.progress?.(`${count} cues, round ${round + 1}: load ${Math.round(times.load.at(-1))} ms, floor ${Math.round(times.loadFloor.at(-1))} ms`);
    }

    if (steps.has("busy")) {
      const realBusy = async () => {
        await test.answerOpen(null);
        const start = performance.now();
        loadButton().click();
        await until(() => status() === "ファイル選択がキャンセルされました" && !loadButton().disabled, "the cancelled open");
        await painted();
        times.busy.push(performance.now() - start);
      };
      const floorBusy = async () => {
        await show(copy);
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
        await show(root);
      };
      await inTurn(realBusy, floorBusy);
      await test.progress?.(`${count} cues, round ${round + 1}: busy ${Math.round(times.busy.at(-1))} ms, floor ${Math.round(times.busyFloor.at(-1))} ms`);
    }

    if (steps.has("rate")) {
      // There and back: 24 → 29.97 DF → 24.
      for (const [index, label] of RATES.entries()) {
        const dropFrame = index === 0;
        const realRate = async () => {
          const watch = watchTexts(dropFrame, lastStart);
          const start = performance.now();
          await changeRate(label);
          await until(() => lastStart().includes(";") === dropFrame, label);
          await painted();
          watch.observer.disconnect();
          times.rateInDom.push(watch.inDom - start);
          times.rate.push(performance.now() - start);
          await until(() => !loadButton().disabled, "the re-read");
          await painted();
          times.rateSettled.push(performance.now() - start);
        };
        const floorRate = async () => {
          // From the rate being left, whichever of the two ran first; the screen's rate again after.
          const left = RATES[1 - index];
          const screenRate = lastStart().includes(";") ? RATES[0] : RATES[1];
          if (screenRate !== left) {
            setScreenTexts(left);
            await painted();
          }
          const watch = watchTexts(dropFrame, lastStart);
          const start = performance.now();
          setScreenTexts(label);
          await painted();
          watch.observer.disconnect();
          times.rateFloor.push(performance.now() - start);
          if (screenRate !== label) {
            setScreenTexts(screenRate);
            await painted();
          }
        };
        await inTurn(realRate, floorRate);
        await test.progress?.(`${count} cues, round ${round + 1}: to ${label} ${Math.round(times.rate.at(-1))} ms, floor ${Math.round(times.rateFloor.at(-1))} ms`);
      }
    }
  }
  copy?.remove();
  await painted();
  const result = { count };
  for (const [key, values] of Object.entries(times)) if (values.length > 0) result[key + "Ms"] = Math.round(median(values));
  result.samples = Object.fromEntries(Object.entries(times).map(([key, values]) => [key, values.map(Math.round)]));
  results.push(result);
}
await test.done({ ok: true, failures: [], results });
