import type { FilmLibraryAsset, FilmUploadQueueJob, PipelineStage } from "./records";

// Rules over portal records that both the upload pipeline and the library
// views rely on. They live here so that the pipeline never has to import a view.

export const UPLOADED_STATUSES: readonly string[] = ["ready", "uploaded", "attached"];

// For the sweep a "paused" job still owns its asset, so it is not terminal
// here; the library views keep their own set, in which "paused" is terminal.
const TERMINAL_QUEUE_STAGES: readonly PipelineStage[] = ["completed", "failed", "cancelled"];

/** True when the asset's master is in object storage: a non-blank key and an uploaded status or a completion time. */
export function isFilmLibraryAssetCloudBacked(asset: FilmLibraryAsset): boolean {
  const key = asset.s3Key === null || asset.s3Key === undefined ? "" : String(asset.s3Key).trim();
  if (key === "") return false;
  const status = typeof asset.status === "string" ? asset.status : "";
  return UPLOADED_STATUSES.includes(status) || Boolean(asset.uploadCompletedAt);
}

export function assetAlreadyInCloud(asset: FilmLibraryAsset): boolean {
  return isFilmLibraryAssetCloudBacked(asset);
}

/** True when some job of the list delivers this asset and has not ended. */
export function assetHasActiveQueueJob(assetId: string | undefined, jobs: readonly FilmUploadQueueJob[]): boolean {
  return jobs.some((job) => job.assetId === assetId && !TERMINAL_QUEUE_STAGES.includes(job.pipelineStage));
}
