import { isDesktopRuntime } from "../core/bridge";
import { zorvApi } from "../core/api";
import { assetAlreadyInCloud, assetHasActiveQueueJob } from "../core/libraryRules";
import type { FilmLibraryAsset, FilmUploadQueueJob, FilmUploadQueueSnapshot } from "../core/records";
import { useLocalQueueFilesStore } from "./localQueueFiles";
import { probeMediaFile } from "./nativeMedia";
import { notifyFilmUploadQueueWorker } from "./queueBus";
import { uploadFileMultipartFromPath } from "./upload";
import { runFilmUploadQueueWorkerTick } from "./workerTick";
import { listItems } from "../core/portalValues";

// At sign-in, and at start-up with a stored session, finished local encodes
// whose upload never completed are delivered: most often the master of a job
// that failed after its encode was written. No queue job is changed here.

export const SWEEP_LIBRARY_PAGE_SIZE = 100;

export interface S3ReadySweepResult {
  refreshLibrary: boolean;
  queueSnapshot: FilmUploadQueueSnapshot | null;
}

/** Uploads the local master of every asset that has neither a cloud master nor an active job. */
export async function sweepReadyLibraryUploads(
  assets: readonly FilmLibraryAsset[],
  jobs: readonly FilmUploadQueueJob[],
): Promise<boolean> {
  if (!isDesktopRuntime()) return false;
  let uploaded = false;
  for (const asset of assets) {
    const assetId = asset.id;
    if (!assetId || assetAlreadyInCloud(asset) || assetHasActiveQueueJob(assetId, jobs)) continue;
    const entry = useLocalQueueFilesStore.getState().getByAssetId(assetId);
    if (!entry?.outputPath) continue;
    try {
      const probe = await probeMediaFile(entry.outputPath);
      const size = probe?.sizeBytes ?? 0;
      if (!(size > 0)) continue;
      await uploadFileMultipartFromPath({
        assetId,
        filePath: entry.outputPath,
        contentType: "video/mp4",
        contentLength: size,
      });
      uploaded = true;
      if (entry.jobId) useLocalQueueFilesStore.getState().removeByJobId(entry.jobId);
    } catch (failure) {
      console.warn("[film-library] S3 sweep upload failed:", assetId, failure);
    }
  }
  return uploaded;
}

export async function runS3ReadySweep(): Promise<S3ReadySweepResult> {
  if (!isDesktopRuntime()) return { refreshLibrary: false, queueSnapshot: null };
  const [queue, library] = await Promise.all([
    zorvApi.filmLibrary.queue.list(),
    zorvApi.filmLibrary.list({ limit: SWEEP_LIBRARY_PAGE_SIZE, offset: 0 }),
  ]);
  const jobs = listItems<FilmUploadQueueJob>(queue);
  notifyFilmUploadQueueWorker(jobs);
  // A failed report of a job's failure ends that job's run, not the sweep:
  // the leftover masters are still worth delivering.
  const tick = await runFilmUploadQueueWorkerTick(jobs).catch((failure: unknown) => {
    console.warn("[film-library] worker tick failed:", failure);
    return { refreshLibrary: false, didProcess: false };
  });
  // A portal that sends more than the page asked for is still swept for its first page only.
  const uploaded = await sweepReadyLibraryUploads(
    listItems<FilmLibraryAsset>(library).slice(0, SWEEP_LIBRARY_PAGE_SIZE),
    jobs,
  );
  return { refreshLibrary: tick.refreshLibrary || uploaded, queueSnapshot: queue };
}
