// The page's side of self-updating: ask the native updater for a newer release, offer it in the banner,
// download and install it with progress, then restart. The updater does the network, signature and
// install work; the page only calls it and shows what it says. Nothing here touches the screen's `busy`.

import { Channel, invoke, isInsideApp } from "./bridge";

/** The update record the updater answers a check with; the page reads `version` and `body`, passes `rid` back. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

/** A pending release as the banner shows it. */
export interface UpdateInfo {
  version: string;
  /** The release notes, or the empty text when the release has none. */
  notes: string;
  handle: UpdateHandle;
}

export type UpdateCheckResult =
  | { status: "available"; info: UpdateInfo }
  | { status: "current" }
  | { status: "error"; message: string };

/** What the download channel delivers, in the order the updater sent it. */
export interface DownloadEvent {
  /** "Started" (with `contentLength`, null when not announced), "Progress" (with `chunkLength`), "Finished". */
  event: string;
  data?: { contentLength?: number | null; chunkLength?: number };
}

export const NOT_IN_APP_MESSAGE = "アプリ内で実行されていません";
export const UPDATE_DIALOG_TITLE = "アップデート";
export const CHECK_FAILED_TITLE = "アップデートを確認できませんでした";
export const CHECK_FAILED_ADVICE = "ネットワーク接続を確認して、もう一度お試しください。";
export const INSTALL_FAILED_TITLE = "アップデートに失敗しました";

export function upToDateMessage(appVersion: string): string {
  return appVersion === "" ? "最新版をお使いです。" : "最新版をお使いです（バージョン " + appVersion + "）。";
}

/** A failure as the user reads it: an error's message, anything else (the native error text) as text. */
export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** One check against the updater. Never fails: every failure becomes an "error" result. */
export async function checkForUpdate(): Promise<UpdateCheckResult> {
  if (!isInsideApp) return { status: "error", message: NOT_IN_APP_MESSAGE };
  try {
    const record = await invoke<UpdateHandle | null>("plugin:updater|check", {});
    if (record == null) return { status: "current" };
    return { status: "available", info: { version: record.version, notes: record.body ?? "", handle: record } };
  } catch (failure) {
    return { status: "error", message: failureText(failure) };
  }
}

/** The start-up check: the release to offer, or null. "current" and "error" are alike and silent. */
export async function getAvailableUpdate(): Promise<UpdateInfo | null> {
  const result = await checkForUpdate();
  return result.status === "available" ? result.info : null;
}

/**
 * Downloads, verifies and installs the release, then asks the shell to restart. `onProgress` gets the
 * received share from 0 to 1, only when the server announced a size.
 */
export async function installUpdateAndRestart(info: UpdateInfo, onProgress?: (fraction: number) => void): Promise<void> {
  let total = 0;
  let received = 0;
  const onEvent = new Channel<DownloadEvent>((message) => {
    switch (message.event) {
      case "Started":
        total = message.data?.contentLength ?? 0;
        break;
      case "Progress":
        received += message.data?.chunkLength ?? 0;
        if (total > 0) onProgress?.(Math.min(1, received / total));
        break;
    }
  });
  await invoke("plugin:updater|download_and_install", { onEvent, rid: info.handle.rid });
  await invoke("plugin:process|restart");
}

async function showMessageDialog(title: string, message: string, kind: "info" | "error"): Promise<void> {
  await invoke("plugin:dialog|message", { message, title, kind });
}

export function showErrorDialog(title: string, message: string): Promise<void> {
  return showMessageDialog(title, message, "error");
}

export function showInfoDialog(title: string, message: string): Promise<void> {
  return showMessageDialog(title, message, "info");
}

/** What the manual check reads and writes of the main screen, as of the render that started it. */
export interface ManualCheckContext {
  /** True while a manual check runs, its dialog included; refuses a second one. */
  isCheckingRef: { current: boolean };
  downloadProgress: number | null;
  appVersion: string;
  setUpdateInfo: (info: UpdateInfo | null) => void;
}

/**
 * The check started from the menu. Unlike the start-up check it always answers the user: the banner
 * for a release, a dialog otherwise. Fails only when a dialog fails.
 */
export async function handleCheckForUpdates(screen: ManualCheckContext): Promise<void> {
  // Tested and set before the first wait, so a quick second choice of the menu item is dropped.
  if (screen.isCheckingRef.current || screen.downloadProgress !== null) return;
  screen.isCheckingRef.current = true;
  try {
    const result = await checkForUpdate();
    if (result.status === "available") {
      screen.setUpdateInfo(result.info);
    } else if (result.status === "current") {
      screen.setUpdateInfo(null);
      await showInfoDialog(UPDATE_DIALOG_TITLE, upToDateMessage(screen.appVersion));
    } else {
      await showErrorDialog(CHECK_FAILED_TITLE, CHECK_FAILED_ADVICE + "\n\n" + result.message);
    }
  } finally {
    screen.isCheckingRef.current = false;
  }
}

/** What the banner's button reads and writes of the main screen. */
export interface InstallContext {
  updateInfo: UpdateInfo | null;
  setDownloadProgress: (fraction: number | null) => void;
}

/** The banner's button. `updateInfo` is never changed, so after a failure the same release is offered again. */
export async function handleInstallUpdate(screen: InstallContext): Promise<void> {
  const info = screen.updateInfo;
  if (info === null) return;
  screen.setDownloadProgress(0);
  try {
    await installUpdateAndRestart(info, (fraction) => screen.setDownloadProgress(fraction));
  } catch (failure) {
    console.error(failure);
    screen.setDownloadProgress(null);
    await showErrorDialog(INSTALL_FAILED_TITLE, failureText(failure));
  }
}
