// The page's one screen: load an SRT file, preview its spotting list at the chosen frame rate, export it
// as a workbook; plus the update banner and the menu's update check. The logic lives in the plain modules
// (timecode, srt, workbook, updateFlow); this component holds the state and runs the three actions.

import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import { flushSync } from "react-dom";
import { getVersion, open, readTextFile, save, writeFile } from "./bridge";
import { PreviewTable } from "./components/PreviewTable";
import { UpdateBanner } from "./components/UpdateBanner";
import { buildSpottingRows, decodeSrtBytes, parseSrt, type SpottingRow, type SrtCue } from "./srt";
import { DEFAULT_FRAME_RATE_INDEX, frameRates, selectFrameRate } from "./timecode";
import * as updateFlow from "./updateFlow";
import type { UpdateInfo } from "./updateFlow";
import { installUpdateMenuItem } from "./updateMenuItem";
import { buildWorkbook, exportFileName } from "./workbook";

export const INITIAL_STATUS = "SRTファイルを読み込んでください";
export const STATUS_CHOOSE_SRT = "SRTファイルを選択してください...";
export const STATUS_OPEN_CANCELLED = "ファイル選択がキャンセルされました";
export const STATUS_READING = "ファイルを読み込んでいます...";
export const STATUS_LOADED_SUFFIX = "件のセリフを読み込みました";
export const STATUS_BUILDING = "Excelファイルを生成しています...";
export const STATUS_CHOOSE_DESTINATION = "保存先を選択してください...";
export const STATUS_SAVE_CANCELLED = "保存がキャンセルされました";
export const STATUS_SAVED_PREFIX = "保存完了: ";
export const LOAD_ERROR_PREFIX = "読み込みエラー: ";
export const EXPORT_ERROR_PREFIX = "書き出しエラー: ";
export const NO_CUES_MESSAGE = "字幕データが見つかりませんでした";

const SRT_FILTERS = [{ name: "Subtitles", extensions: ["srt"] }];
const XLSX_FILTERS = [{ name: "Excel Workbook", extensions: ["xlsx"] }];

/** The text after the last slash or backslash: what the file info line names. */
function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

function sameCues(a: readonly SrtCue[], b: readonly SrtCue[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.id !== y.id || x.startAt !== y.startAt || x.endAt !== y.endAt || x.line !== y.line) return false;
  }
  return true;
}

async function readCues(path: string): Promise<SrtCue[]> {
  return parseSrt(decodeSrtBytes(await readTextFile(path)));
}

type Reading = { kind: "load" | "reread"; number: number };

/**
 * Which reading may still change what the screen shows, once it has what it read. A load is
 * overtaken by every load begun after it: the file the user chose last decides. A re-read is
 * overtaken by every re-read begun after it, and by every load that has changed the file shown since
 * (loaded one, or found no cue and cleared it); a load that was cancelled or could not read its file
 * changes nothing, so it overtakes nothing. Nothing else overtakes a load: of a load and a re-read,
 * the one that ends last sets the status.
 */
class ReadingOrder {
  private newestLoad = 0;
  private newestOnScreen = 0;

  beginLoad(): Reading {
    return { kind: "load", number: ++this.newestLoad };
  }

  beginReread(): Reading {
    return { kind: "reread", number: ++this.newestOnScreen };
  }

  isCurrent(reading: Reading): boolean {
    return reading.number === (reading.kind === "load" ? this.newestLoad : this.newestOnScreen);
  }

  /** `reading`, still current, now changes the file shown. */
  changesFile(reading: Reading) {
    if (reading.kind === "load") this.newestOnScreen += 1;
  }
}

export function MainView() {
  const [statusMessage, setStatusMessage] = useState(INITIAL_STATUS);
  const [busy, setBusy] = useState(false);
  const [cues, setCues] = useState<SrtCue[]>([]);
  const [filePath, setFilePath] = useState<string | null>(null);
  const [frameRateIndex, setFrameRateIndex] = useState(DEFAULT_FRAME_RATE_INDEX);
  const [appVersion, setAppVersion] = useState("");
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [downloadProgress, setDownloadProgress] = useState<number | null>(null);

  // The menu item is built once; it reaches the newest check handler through this holder.
  const checkHandlerRef = useRef<() => void>(() => {});
  const isCheckingRef = useRef(false);
  // One for the screen's whole life; nothing drawn depends on it.
  const [order] = useState(() => new ReadingOrder());
  // The path as last set, which a render has not necessarily drawn yet: what a re-read reads.
  const shownPathRef = useRef<string | null>(null);

  const selectedRate = selectFrameRate(frameRateIndex);
  const { value: fps, dropFrame } = selectedRate;
  const rows: SpottingRow[] = useMemo(
    () => (cues.length === 0 ? [] : buildSpottingRows(cues, fps, dropFrame)),
    [cues, fps, dropFrame],
  );

  const handleCheckForUpdates = () =>
    updateFlow.handleCheckForUpdates({
      isCheckingRef,
      downloadProgress,
      appVersion,
      // Drawn at once, so a banner the check removes is gone before its dialog opens.
      setUpdateInfo: (info) => flushSync(() => setUpdateInfo(info)),
    });
  const handleInstallUpdate = () => updateFlow.handleInstallUpdate({ updateInfo, setDownloadProgress });

  useEffect(() => {
    checkHandlerRef.current = () => void handleCheckForUpdates();
  });

  useEffect(() => {
    getVersion().then(setAppVersion, () => {});
    void updateFlow.getAvailableUpdate().then(setUpdateInfo);
    // A failure here only means the menu lacks the item; it is left to reach the console.
    void installUpdateMenuItem(() => checkHandlerRef.current());
  }, []);

  function showFile(path: string | null) {
    shownPathRef.current = path;
    setFilePath(path);
  }

  // A file that holds no cue is forgotten: path, then cues.
  function forgetFile() {
    showFile(null);
    setCues([]);
  }

  async function handleLoadSrt() {
    const reading = order.beginLoad();
    setBusy(true);
    setStatusMessage(STATUS_CHOOSE_SRT);
    try {
      const chosen = await open({ multiple: false, filters: SRT_FILTERS });
      if (!order.isCurrent(reading)) return;
      if (typeof chosen !== "string") {
        setStatusMessage(STATUS_OPEN_CANCELLED);
        return;
      }
      setStatusMessage(STATUS_READING);
      await readAndShow(chosen, reading);
    } catch (failure) {
      reportLoadFailure(failure, order.isCurrent(reading));
    } finally {
      setBusy(false);
    }
  }

  async function handleFrameRateChange(event: ChangeEvent<HTMLSelectElement>) {
    setFrameRateIndex(Number(event.target.value));
    const path = shownPathRef.current;
    if (path === null) return;
    const reading = order.beginReread();
    setBusy(true);
    try {
      await readAndShow(path, reading);
    } finally {
      setBusy(false);
    }
  }

  // Reads the file at `path` and, while `reading` is current, shows its cues, or no file when it holds
  // none. Every failure reaches the console; the status line only hears of one that is still current.
  async function readAndShow(path: string, reading: Reading) {
    try {
      const loaded = await readCues(path);
      const current = order.isCurrent(reading);
      if (loaded.length === 0) {
        if (current) {
          order.changesFile(reading);
          forgetFile();
        }
        reportLoadFailure(new Error(NO_CUES_MESSAGE), current);
        return;
      }
      if (!current) return;
      order.changesFile(reading);
      // Mostly a re-read finds the file unchanged: keeping the cues in memory then spares the preview
      // a second pass over every row.
      setCues((shown) => (sameCues(shown, loaded) ? shown : loaded));
      showFile(path);
      setStatusMessage(`${loaded.length}${STATUS_LOADED_SUFFIX}`);
    } catch (failure) {
      reportLoadFailure(failure, order.isCurrent(reading));
    }
  }

  function reportLoadFailure(failure: unknown, current: boolean) {
    console.error(failure);
    if (current) setStatusMessage(LOAD_ERROR_PREFIX + updateFlow.failureText(failure));
  }

  async function handleExport() {
    if (rows.length === 0) return;
    setBusy(true);
    setStatusMessage(STATUS_BUILDING);
    try {
      const suggested = exportFileName(filePath);
      const bytes = await buildWorkbook(rows);
      setStatusMessage(STATUS_CHOOSE_DESTINATION);
      const destination = await save({ filters: XLSX_FILTERS, defaultPath: suggested });
      if (typeof destination !== "string") {
        setStatusMessage(STATUS_SAVE_CANCELLED);
        return;
      }
      await writeFile(destination, bytes);
      setStatusMessage(STATUS_SAVED_PREFIX + destination);
    } catch (failure) {
      console.error(failure);
      setStatusMessage(EXPORT_ERROR_PREFIX + updateFlow.failureText(failure));
    } finally {
      setBusy(false);
    }
  }

  const buttonBase =
    "cursor-pointer rounded-lg px-5 py-2.5 text-sm font-medium text-white shadow-sm transition-colors disabled:opacity-50";

  return (
    <div className="min-h-screen bg-slate-50 p-6">
      <div className="mx-auto max-w-5xl">
        <header className="mb-8 flex flex-col gap-4 sm:flex-row sm:items-start sm:justify-between">
          <div>
            <h1 className="text-3xl font-bold tracking-tight text-slate-900">Kadenza（SRT）</h1>
            <p className="mt-2 text-slate-600">
              SRT字幕を読み込み、フレームレートに基づいてスポッティングリストを生成し、Excelに書き出します。
            </p>
          </div>
        </header>

        {updateInfo !== null && (
          <UpdateBanner info={updateInfo} downloadProgress={downloadProgress} onInstall={() => void handleInstallUpdate()} />
        )}

        <div className="mb-6 rounded-xl border border-slate-200 bg-white p-6 shadow-sm">
          <div className="flex flex-col gap-4 sm:flex-row sm:items-end">
            <div className="flex-1">
              <label htmlFor="fps" className="mb-1.5 block text-sm font-medium text-slate-700">
                フレームレート
              </label>
              <select
                id="fps"
                className="w-full cursor-pointer rounded-lg border border-slate-300 bg-white px-3 py-2.5 text-sm text-slate-900 shadow-sm focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 focus:outline-none"
                value={frameRateIndex}
                onChange={(event) => void handleFrameRateChange(event)}
              >
                {frameRates.map((rate, index) => (
                  <option key={rate.value} value={index}>
                    {rate.label}
                  </option>
                ))}
              </select>
            </div>
            <button
              type="button"
              className={`${buttonBase} bg-blue-600 hover:bg-blue-700`}
              disabled={busy}
              onClick={() => void handleLoadSrt()}
            >
              SRTを読み込む
            </button>
            <button
              type="button"
              className={`${buttonBase} bg-emerald-600 hover:bg-emerald-700 disabled:cursor-not-allowed`}
              disabled={busy || rows.length === 0}
              onClick={() => void handleExport()}
            >
              Excelで書き出す
            </button>
          </div>
          {filePath !== null && (
            <div className="mt-4 rounded-lg border border-blue-100 bg-blue-50 px-4 py-2.5 text-sm text-blue-800">
              <span className="font-medium">読み込みファイル:</span> {baseName(filePath)}
              <span className="mx-2 text-blue-300">|</span>
              <span className="font-medium">{rows.length}</span> 件<span className="mx-2 text-blue-300">|</span>
              <span className="font-medium">{String(selectedRate.value)}</span> fps
            </div>
          )}
        </div>

        <div className="mb-6 rounded-xl border border-slate-200 bg-white p-4 shadow-sm">
          <div className="mb-2 flex items-center gap-2">
            <span
              className={`h-2 w-2 rounded-full ${busy ? "animate-pulse bg-amber-400" : "bg-slate-400"}`}
              aria-hidden="true"
            />
            <span className="text-xs font-semibold tracking-wider text-slate-500 uppercase">ステータス</span>
          </div>
          <div
            className="rounded-lg border border-slate-100 bg-slate-50 px-3 py-2 font-mono text-sm text-slate-700"
            role="status"
          >
            {statusMessage}
          </div>
        </div>

        {rows.length > 0 && <PreviewTable rows={rows} />}
      </div>
    </div>
  );
}
