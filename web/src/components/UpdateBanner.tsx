// The update banner: the pending release, its notes, and the button that downloads, installs and
// restarts. While a download runs the button shows the share received and a track fills with it.

import type { UpdateInfo } from "../updateFlow";

/** The per cent shown on the button and the track; an exact half goes up (12.5 shows 13). */
export function downloadPercent(fraction: number): number {
  return Math.round(fraction * 100);
}

export function UpdateBanner({
  info,
  downloadProgress,
  onInstall,
}: {
  info: UpdateInfo;
  downloadProgress: number | null;
  onInstall: () => void;
}) {
  const percent = downloadProgress === null ? null : downloadPercent(downloadProgress);
  return (
    <div className="mb-6 rounded-xl border border-amber-200 bg-amber-50 p-4 shadow-sm">
      <div className="flex flex-col gap-3 sm:flex-row sm:items-center sm:justify-between">
        <div>
          <p className="text-sm font-semibold text-amber-900">{"新しいバージョン " + info.version + " があります"}</p>
          {info.notes !== "" && <p className="mt-1 text-sm whitespace-pre-wrap text-amber-800">{info.notes}</p>}
        </div>
        <button
          type="button"
          className="shrink-0 cursor-pointer rounded-lg bg-amber-600 px-4 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-amber-700 disabled:cursor-not-allowed disabled:opacity-50"
          disabled={percent !== null}
          onClick={onInstall}
        >
          {percent === null ? "更新して再起動" : "ダウンロード中 " + percent + "%"}
        </button>
      </div>
      {percent !== null && (
        <div className="mt-3 h-1.5 overflow-hidden rounded-full bg-amber-200" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
          <div className="h-full bg-amber-600 transition-[width]" style={{ width: `${percent}%` }} />
        </div>
      )}
    </div>
  );
}
