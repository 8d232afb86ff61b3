import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { isDesktopRuntime } from "../../core/bridge";
import { filmLibraryQueryKeys } from "../../core/queryKeys";
import { listItems, webAddress } from "../../core/portalValues";
import type { FilmLibraryAsset, FilmUploadQueueJob } from "../../core/records";
import { useAuthStore } from "../../core/session";
import { formatElapsedDuration } from "../../pipeline/formatElapsedDuration";
import { readLocalImageDataUrl } from "../../pipeline/localImage";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { useFilmUploadQueue } from "../../pipeline/queueQueries";
import {
  clampPercent,
  FILM_LIBRARY_PLACEHOLDER_THUMBNAIL,
  getLibraryStorageDisplay,
  isActiveFilmUploadQueueJob,
  isFilmLibraryAssetCloudBacked,
  pipelineStatusLabel,
  type LibraryStorageDisplay,
} from "./rules";

export const FINISHING_LIBRARY_SYNC_LABEL = "Finishing library sync…";
export const FINISHING_SYNC_PERCENT = 99;
export const ELAPSED_TICK_MS = 1000;

/** The local poster path this device holds for an asset, if any. */
export function useLocalPosterPath(assetId: string | undefined): string | null {
  return useLocalQueueFilesStore((state) => (assetId ? (state.getByAssetId(assetId)?.posterPath ?? null) : null));
}

/**
 * The thumbnail's image: the portal's poster, else the poster extracted on
 * this device (read once through the native side), else the placeholder.
 */
export function useFilmLibraryThumbnailSrc(asset: FilmLibraryAsset): string {
  // Only a web address is loaded; anything else counts as no poster.
  const posterUrl = webAddress(asset.posterUrl);
  const localPosterPath = useLocalPosterPath(asset.id);
  const [localImage, setLocalImage] = useState<string | null>(null);
  const readPath = !posterUrl && localPosterPath && isDesktopRuntime() ? localPosterPath : null;

  useEffect(() => {
    if (!readPath) return;
    let current = true;
    // A read for a path that is no longer shown (or a thumbnail that left the
    // screen) must not overwrite what is there now.
    readLocalImageDataUrl(readPath).then(
      (dataUrl) => {
        if (current) setLocalImage(dataUrl);
      },
      () => {
        if (current) setLocalImage(null);
      },
    );
    return () => {
      current = false;
    };
  }, [readPath]);

  if (posterUrl) return posterUrl;
  if (readPath && localImage) return localImage;
  return FILM_LIBRARY_PLACEHOLDER_THUMBNAIL;
}

export interface MonotonicProgressMemory {
  jobId: string;
  stage: string;
  peak: number;
}

/**
 * One step of the never-falling progress: within one job and stage the shown
 * value only rises (the worker's throttled reports may arrive out of order);
 * a new job or stage starts from its own value.
 */
export function nextMonotonicProgress(
  memory: MonotonicProgressMemory | null,
  job: Pick<FilmUploadQueueJob, "id" | "pipelineStage" | "progressPercent"> | null | undefined,
  fixedPercent?: number | null,
): { memory: MonotonicProgressMemory | null; value: number } {
  if (fixedPercent != null) return { memory: null, value: clampPercent(fixedPercent) };
  if (!job) return { memory: null, value: 0 };
  const value = clampPercent(job.progressPercent ?? 0);
  if (!memory || memory.jobId !== job.id || memory.stage !== job.pipelineStage) {
    return { memory: { jobId: job.id, stage: job.pipelineStage, peak: value }, value };
  }
  const peak = Math.max(memory.peak, value);
  return { memory: { ...memory, peak }, value: peak };
}

export function useMonotonicQueueJobProgress(
  job: FilmUploadQueueJob | null | undefined,
  fixedPercent?: number | null,
): number {
  const memory = useRef<MonotonicProgressMemory | null>(null);
  const jobId = job?.id;
  const stage = job?.pipelineStage;
  const percent = job?.progressPercent;
  return useMemo(() => {
    const next = nextMonotonicProgress(
      memory.current,
      jobId === undefined ? null : { id: jobId, pipelineStage: stage!, progressPercent: percent },
      fixedPercent,
    );
    memory.current = next.memory;
    return next.value;
  }, [jobId, stage, percent, fixedPercent]);
}

// Every card looks up its asset's job in the same queue list; the index is
// built once per list, so a realtime update costs one pass over the queue
// rather than one per card.
const jobIndexes = new WeakMap<object, Map<string, FilmUploadQueueJob>>();

/** The first job of the queue list, in list order, that delivers the asset. */
export function queueJobForAsset(snapshot: unknown, assetId: string | undefined): FilmUploadQueueJob | null {
  if (snapshot === null || typeof snapshot !== "object" || assetId === undefined) return null;
  let index = jobIndexes.get(snapshot);
  if (!index) {
    index = new Map();
    for (const job of listItems<FilmUploadQueueJob>(snapshot)) {
      if (typeof job.assetId === "string" && !index.has(job.assetId)) index.set(job.assetId, job);
    }
    jobIndexes.set(snapshot, index);
  }
  return index.get(assetId) ?? null;
}

export interface LocalCloudUpload {
  storageType: LibraryStorageDisplay;
  showPipelineProgress: boolean;
  etaLabel: string;
  queueJob: FilmUploadQueueJob | null;
  showWorkProgress: boolean;
  progressPercent: number;
  elapsedLabel: string;
}

function parseTimestamp(value: string | null | undefined): number | null {
  if (!value) return null;
  const time = Date.parse(value);
  return Number.isNaN(time) ? null : time;
}

/** How one film's delivery from this device shows: storage marker, progress line, percent and elapsed time. */
export function useLocalCloudUpload(asset: FilmLibraryAsset): LocalCloudUpload {
  const token = useAuthStore((state) => state.authToken);
  const desktop = isDesktopRuntime();
  const assetId = asset.id;
  const selectJob = useCallback((snapshot: unknown) => queueJobForAsset(snapshot, assetId), [assetId]);
  const queue = useFilmUploadQueue({ enabled: Boolean(token) && desktop, select: selectJob });
  const client = useQueryClient();

  const storageType = getLibraryStorageDisplay(asset);
  const queueJob = queue.data ?? null;
  const activeJob = isActiveFilmUploadQueueJob(queueJob) ? queueJob : null;
  // The job is done, but the library list has not caught up with the new master yet.
  const finishingSync = queueJob?.pipelineStage === "completed" && !isFilmLibraryAssetCloudBacked(asset);
  const showPipelineProgress =
    asset.catalogSource !== "portal" && desktop && asset.status !== "failed" && (activeJob !== null || finishingSync);

  useEffect(() => {
    if (finishingSync && token) void client.refetchQueries({ queryKey: filmLibraryQueryKeys.all });
  }, [finishingSync, token, client]);

  const monotonic = useMonotonicQueueJobProgress(
    activeJob,
    showPipelineProgress && finishingSync ? FINISHING_SYNC_PERCENT : null,
  );
  const progressPercent = showPipelineProgress ? monotonic : 0;
  let etaLabel = "";
  if (showPipelineProgress) {
    etaLabel = finishingSync
      ? FINISHING_LIBRARY_SYNC_LABEL
      : pipelineStatusLabel(activeJob?.pipelineStage, progressPercent);
  }

  // The start instant is fixed when progress starts to show and kept until it
  // stops, even if another job takes over meanwhile.
  const [startInstant, setStartInstant] = useState<number | null>(null);
  const activeStartedAt = activeJob?.startedAt;
  useEffect(() => {
    if (!showPipelineProgress) {
      setStartInstant(null);
      return;
    }
    setStartInstant((previous) => previous ?? parseTimestamp(activeStartedAt) ?? Date.now());
  }, [showPipelineProgress, activeStartedAt]);

  const [, setTick] = useState(0);
  useEffect(() => {
    if (!showPipelineProgress) return;
    const timer = setInterval(() => setTick((tick) => tick + 1), ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [showPipelineProgress]);

  let elapsedLabel = "";
  if (showPipelineProgress) {
    const start = startInstant ?? parseTimestamp(activeStartedAt) ?? Date.now();
    elapsedLabel = formatElapsedDuration(Date.now() - start);
  }

  return {
    storageType,
    showPipelineProgress,
    etaLabel,
    queueJob,
    showWorkProgress: showPipelineProgress,
    progressPercent,
    elapsedLabel,
  };
}
