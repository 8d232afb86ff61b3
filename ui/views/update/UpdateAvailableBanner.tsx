import { isDesktopRuntime, openUrl } from "../../core/bridge";
import { useZorvTransferUpdate } from "./useZorvTransferUpdate";

/** Announces a newer release with a button to its download page; takes no room otherwise. */
export function UpdateAvailableBanner() {
  const update = useZorvTransferUpdate();
  if (!isDesktopRuntime() || !update || !update.downloadPageUrl) return null;

  const openDownloadPage = () => {
    // A failing opener has nothing useful to tell the producer.
    openUrl(update.downloadPageUrl).catch(() => undefined);
  };

  return (
    <div
      role="status"
      className="flex flex-col gap-3 rounded-xl border border-primary/40 bg-primary/10 px-4 py-3 sm:flex-row sm:items-center sm:justify-between"
    >
      <div className="flex flex-col">
        <p className="text-sm font-semibold text-white">Update available — v{update.latestVersion}</p>
        <p className="text-xs text-gray-300">
          You have v{update.currentVersion}. {update.summary}
        </p>
      </div>
      <button
        type="button"
        onClick={openDownloadPage}
        className="inline-flex h-9 shrink-0 cursor-pointer items-center justify-center rounded-full bg-primary px-4 text-sm font-medium text-white hover:bg-primary/90"
      >
        Download update
      </button>
    </div>
  );
}
