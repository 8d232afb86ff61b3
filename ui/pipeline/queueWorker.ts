import { ApiClientError, zorvApi } from "../core/api";
import type { CompressVideoResult, MediaProbeResult } from "../core/bridge";
import type { FilmLibraryAnalysis, FilmUploadQueueJob, FilmUploadQueueJobPatch, PipelineStage } from "../core/records";
import { useLocalQueueFilesStore, type LocalQueueFileEntry } from "./localQueueFiles";
import {
  compressVideoFile,
  extractPosterFrame,
  getEncodeOutputPath,
  getPosterOutputPath,
  listenCompressProgress,
  probeMediaFile,
} from "./nativeMedia";
import { createQueueJobPatcher, QueueJobGoneError, type QueueJobPatcher } from "./queueJobPatcher";
import { UPLOAD_RESUME_STAGES } from "./queueModel";
import { ensureLibraryPoster, ensureLibraryPosterIfMissing, uploadFileMultipartFromPath } from "./upload";

// Runs one queue job of this device from its source (or its encoded master)
// to a delivered master, reporting every step to the portal. The progress
// numbers and stage labels below are the portal's record of a delivery.

export const MAX_COMPRESS_ATTEMPTS_PER_RUN = 3;
export const MAX_COMPRESS_REQUEUE_ATTEMPTS = 8;
export const COMPRESS_RETRY_DELAY_MS = 2000;
export const SOURCE_FILE_MISSING_CODE = "source_file_missing";
export const SOURCE_FILE_MISSING_MESSAGE =
  "Original source file is gone. Re-add the video from your computer to try again.";
export const COMPRESS_STAGES: readonly PipelineStage[] = ["queued", "analyzing", "compressing"];

export const COMPRESSION_FAILED_MESSAGE = "Compression failed unexpectedly.";
export const WORKER_FAILED_MESSAGE = "Upload worker failed unexpectedly.";
export const MISSING_ENCODED_PATH_MESSAGE = "Missing encoded file path — re-queue this upload.";
export const ENCODED_FILE_EMPTY_MESSAGE = "Encoded file is empty or unreadable.";

export class SourceFileMissingError extends Error {
  readonly code = SOURCE_FILE_MISSING_CODE;

  constructor() {
    super(SOURCE_FILE_MISSING_MESSAGE);
    this.name = "SourceFileMissingError";
  }
}

export interface WorkerRunResult {
  refreshLibrary: boolean;
}

interface CompressionOutcome {
  outputSizeBytes: number;
  outputPath: string;
  inputSizeBytes: number;
  didReencode: boolean;
}

type Patch = (update: FilmUploadQueueJobPatch) => Promise<void>;

/** Nearest integer, halves rounding up. */
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function messageOf(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

const localFiles = () => useLocalQueueFilesStore.getState();

// --- Checks and counters ----------------------------------------------------

async function probeIfAvailable(path: string): Promise<MediaProbeResult | null> {
  if (path.trim() === "") return null;
  try {
    const probe = await probeMediaFile(path);
    return (probe?.sizeBytes ?? 0) > 0 ? probe : null;
  } catch {
    return null;
  }
}

/** A non-blank path that probes as a non-empty file. */
export async function isSourceFileAvailable(path: string): Promise<boolean> {
  return (await probeIfAvailable(path)) !== null;
}

export async function assertSourceFileAvailable(path: string): Promise<void> {
  if (!(await isSourceFileAvailable(path))) throw new SourceFileMissingError();
}

export function getCompressRequeueCount(job: FilmUploadQueueJob): number {
  const raw = job.metadata?.compressRequeueCount;
  const value = typeof raw === "string" ? (raw.trim() === "" ? NaN : Number(raw)) : raw;
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return 0;
  return Math.floor(value);
}

export function canScheduleCompressRequeue(job: FilmUploadQueueJob): boolean {
  return getCompressRequeueCount(job) < MAX_COMPRESS_REQUEUE_ATTEMPTS;
}

export function nextCompressMetadata(job: FilmUploadQueueJob, message: string): Record<string, unknown> {
  return {
    ...job.metadata,
    compressRequeueCount: getCompressRequeueCount(job) + 1,
    lastCompressError: message,
    lastCompressRetryAt: new Date().toISOString(),
  };
}

export function failJob(patch: Patch, message: string, code = "worker_error"): Promise<void> {
  return patch({
    pipelineStage: "failed",
    progressPercent: 0,
    stageLabel: "Failed",
    errorCode: code,
    errorMessage: message,
  });
}

// --- Compression --------------------------------------------------------------

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Up to three attempts. The attempt's report goes out before the pause, so the
 * portal shows the retry while the worker waits. A source that disappears is
 * not retried: no attempt could succeed.
 */
export async function runCompressionWithRetries<T>(
  _jobId: string,
  sourcePath: string,
  _outputPath: string,
  onAttemptStart: (attempt: number, total: number) => Promise<void>,
  runOnce: () => Promise<T>,
): Promise<T> {
  let lastMessage = COMPRESSION_FAILED_MESSAGE;
  for (let attempt = 1; attempt <= MAX_COMPRESS_ATTEMPTS_PER_RUN; attempt += 1) {
    await assertSourceFileAvailable(sourcePath);
    await onAttemptStart(attempt, MAX_COMPRESS_ATTEMPTS_PER_RUN);
    if (attempt > 1) await delay(COMPRESS_RETRY_DELAY_MS);
    try {
      return await runOnce();
    } catch (failure) {
      lastMessage = messageOf(failure, COMPRESSION_FAILED_MESSAGE);
      await assertSourceFileAvailable(sourcePath);
    }
  }
  throw new Error(lastMessage);
}

async function compressOnce(
  patcher: QueueJobPatcher,
  jobId: string,
  inputPath: string,
  outputPath: string,
): Promise<CompressionOutcome> {
  const stopListening = await listenCompressProgress(jobId, (payload) => {
    if (patcher.isGone()) return;
    const percent = Number.isFinite(payload.percent) ? payload.percent : 0;
    patcher.patchProgress({
      progressPercent: Math.min(60, 10 + roundHalfUp((percent / 100) * 50)),
      stageLabel: payload.message || "Compressing",
    });
  });
  let result: CompressVideoResult;
  try {
    result = await compressVideoFile({ jobId, inputPath, outputPath, allowStreamCopy: true });
  } finally {
    await stopListening();
  }
  return {
    outputSizeBytes: result.outputSizeBytes,
    outputPath: result.outputPath,
    inputSizeBytes: result.inputSizeBytes,
    didReencode: result.didReencode,
  };
}

// --- Upload -------------------------------------------------------------------

export async function runUpload(patcher: QueueJobPatcher, assetId: string, path: string, size: number): Promise<void> {
  await patcher.patch({ pipelineStage: "uploading", progressPercent: 65, stageLabel: "Uploading to library" });
  await uploadFileMultipartFromPath({
    assetId,
    filePath: path,
    contentType: "video/mp4",
    contentLength: size,
    onProgress: (progress) => {
      if (patcher.isGone()) return;
      const fraction = progress.totalBytes > 0 ? progress.uploadedBytes / progress.totalBytes : 0;
      patcher.patchProgress({
        progressPercent: Math.min(93, 65 + roundHalfUp(fraction * 28)),
        stageLabel: "Uploading to library",
      });
    },
  });
  await patcher.patch({ pipelineStage: "verifying", progressPercent: 96, stageLabel: "Verifying upload" });
  await patcher.patch({
    pipelineStage: "completed",
    progressPercent: 100,
    stageLabel: "Complete",
    errorCode: null,
    errorMessage: null,
  });
}

// --- One run --------------------------------------------------------------------

function buildAnalysis(
  originalFilename: string | undefined,
  compressed: CompressionOutcome,
  sourceProbe: MediaProbeResult,
  outputProbe: MediaProbeResult,
): FilmLibraryAnalysis {
  const pick = <K extends keyof MediaProbeResult>(key: K) => outputProbe[key] ?? sourceProbe[key];
  const record: Record<string, unknown> = {
    originalFilename,
    originalSizeBytes: compressed.inputSizeBytes,
    optimizedSizeBytes: compressed.outputSizeBytes,
    durationSeconds: pick("durationSeconds"),
    width: pick("width"),
    height: pick("height"),
    frameRate: pick("frameRate"),
    originalVideoCodec: sourceProbe.videoCodec,
    originalAudioCodec: sourceProbe.audioCodec,
    optimizedVideoCodec: outputProbe.videoCodec ?? "h264",
    videoBitrateBps: outputProbe.videoBitrateBps,
    audioBitrateBps: outputProbe.audioBitrateBps,
    didReencode: compressed.didReencode ?? false,
    contentType: "video/mp4",
  };
  for (const key of Object.keys(record)) {
    if (record[key] === null || record[key] === undefined) delete record[key];
  }
  return record as FilmLibraryAnalysis;
}

interface RunContext {
  job: FilmUploadQueueJob;
  entry: LocalQueueFileEntry;
  patcher: QueueJobPatcher;
}

/** The given entry's path, or that of the entry bound to the job when the given one has none. */
function entryPath({ job, entry }: RunContext, key: "outputPath" | "posterPath"): string | undefined {
  return entry[key] || localFiles().getByJobId(job.id)?.[key] || undefined;
}

async function runCompressionPath(context: RunContext): Promise<WorkerRunResult> {
  const { job, entry, patcher } = context;
  const jobId = job.id;
  const sourcePath = entry.sourcePath;

  const sourceProbe = await probeIfAvailable(sourcePath);
  if (sourceProbe === null) throw new SourceFileMissingError();
  if (job.pipelineStage === "queued" || job.pipelineStage === "analyzing") {
    await patcher.patch({
      pipelineStage: "analyzing",
      progressPercent: 5,
      stageLabel: "Analyzing source",
      errorCode: null,
      errorMessage: null,
    });
  }
  await patcher.patch({ pipelineStage: "compressing", progressPercent: 10, stageLabel: "Compressing" });

  let outputPath = entryPath(context, "outputPath");
  if (!outputPath) {
    outputPath = await getEncodeOutputPath(jobId);
    localFiles().setOutputPath(jobId, outputPath);
  }

  let compressed: CompressionOutcome;
  try {
    const target = outputPath;
    compressed = await runCompressionWithRetries(
      jobId,
      sourcePath,
      target,
      (attempt, total) =>
        patcher.patch({
          pipelineStage: "compressing",
          progressPercent: 10,
          stageLabel: attempt > 1 ? `Compressing (attempt ${attempt}/${total})` : "Compressing",
          errorCode: null,
          errorMessage: null,
        }),
      () => compressOnce(patcher, jobId, sourcePath, target),
    );
  } catch (failure) {
    return handleCompressionFailure(context, failure);
  }

  const outputProbe = await probeMediaFile(compressed.outputPath);
  const posterPath = entryPath(context, "posterPath") || (await getPosterOutputPath(jobId));
  await extractPosterFrame(compressed.outputPath, posterPath);
  localFiles().setPosterPath(jobId, posterPath);

  await patcher.patch({ progressPercent: 61, stageLabel: "Uploading poster" });
  await ensureLibraryPoster(job.assetId, compressed.outputPath, posterPath);
  await zorvApi.filmLibrary.analyze(
    job.assetId,
    buildAnalysis(entry.originalFilename, compressed, sourceProbe, outputProbe),
  );
  await runUpload(patcher, job.assetId, compressed.outputPath, compressed.outputSizeBytes);
  return finishDelivery(job, compressed.outputPath, posterPath);
}

/**
 * Runs once the portal has the job as "completed". The poster check still
 * reads the asset, but a failure of that read must not turn a delivered film
 * into a failed job (a missing poster never fails a delivery), nor leave the
 * entry behind for a job that no run will ever pick again.
 */
async function finishDelivery(
  job: FilmUploadQueueJob,
  videoPath: string,
  posterPath: string,
): Promise<WorkerRunResult> {
  try {
    await ensureLibraryPosterIfMissing(job.assetId, videoPath, posterPath);
  } catch (failure) {
    console.warn("[film-library] poster check after delivery failed:", failure);
  }
  localFiles().removeByJobId(job.id);
  return { refreshLibrary: true };
}

/**
 * A compression that failed three times goes back to the queue for a later
 * run, up to eight times, with the reason kept in the job's metadata; after
 * that, or when the source is gone, the job fails.
 */
async function handleCompressionFailure(context: RunContext, failure: unknown): Promise<WorkerRunResult> {
  const { job, entry, patcher } = context;
  if (failure instanceof QueueJobGoneError) {
    localFiles().removeByJobId(job.id);
    return { refreshLibrary: true };
  }
  if (failure instanceof SourceFileMissingError) {
    await failJob(patcher.patch, failure.message, SOURCE_FILE_MISSING_CODE);
    return { refreshLibrary: true };
  }
  const message = messageOf(failure, COMPRESSION_FAILED_MESSAGE);
  if ((await isSourceFileAvailable(entry.sourcePath)) && canScheduleCompressRequeue(job)) {
    await patcher.patch({
      pipelineStage: "queued",
      progressPercent: 5,
      stageLabel: `Compression failed — auto-retry ${getCompressRequeueCount(job) + 1}/${MAX_COMPRESS_REQUEUE_ATTEMPTS}`,
      errorCode: null,
      errorMessage: null,
      metadata: nextCompressMetadata(job, message),
    });
  } else {
    await failJob(patcher.patch, message, "worker_error");
  }
  return { refreshLibrary: true };
}

async function runUploadPath(context: RunContext): Promise<WorkerRunResult> {
  const { job, patcher } = context;
  const jobId = job.id;
  const outputPath = entryPath(context, "outputPath");
  if (!outputPath) throw new Error(MISSING_ENCODED_PATH_MESSAGE);
  const probe = await probeMediaFile(outputPath);
  const size = probe?.sizeBytes ?? 0;
  if (!(size > 0)) throw new Error(ENCODED_FILE_EMPTY_MESSAGE);

  let posterPath = entryPath(context, "posterPath");
  if (!posterPath) {
    posterPath = await getPosterOutputPath(jobId);
    await extractPosterFrame(outputPath, posterPath);
    localFiles().setPosterPath(jobId, posterPath);
  }
  await runUpload(patcher, job.assetId, outputPath, size);
  return finishDelivery(job, outputPath, posterPath);
}

async function handleRunFailure(context: RunContext, failure: unknown): Promise<WorkerRunResult> {
  const { job, patcher } = context;
  if (failure instanceof QueueJobGoneError) {
    localFiles().removeByJobId(job.id);
    return { refreshLibrary: true };
  }
  if (failure instanceof ApiClientError && failure.status === 409) {
    // The portal holds the job in a state this run may not change (another
    // device took it, or the producer changed it): leave everything as it is.
    return { refreshLibrary: false };
  }
  if (failure instanceof ApiClientError && failure.status === 404) {
    localFiles().removeByJobId(job.id);
    return { refreshLibrary: true };
  }
  if (failure instanceof SourceFileMissingError) {
    await failJob(patcher.patch, failure.message, SOURCE_FILE_MISSING_CODE);
  } else if (failure instanceof Error) {
    await failJob(patcher.patch, failure.message, "worker_error");
  } else {
    // A native failure string is meant for developers, not producers.
    await failJob(patcher.patch, WORKER_FAILED_MESSAGE, "worker_error");
  }
  return { refreshLibrary: true };
}

/**
 * Runs one job with its local entry. The stage as picked decides the path;
 * the job is not read again during the run. It fails only when reporting a
 * failure to the portal fails.
 */
export async function processFilmUploadQueueJob(
  job: FilmUploadQueueJob,
  entry: LocalQueueFileEntry,
): Promise<WorkerRunResult> {
  const context: RunContext = { job, entry, patcher: createQueueJobPatcher(job.id) };
  const isCompression = COMPRESS_STAGES.includes(job.pipelineStage);
  const isUpload = UPLOAD_RESUME_STAGES.includes(job.pipelineStage);
  if (!isCompression && !isUpload) return { refreshLibrary: false };
  try {
    return await (isCompression ? runCompressionPath(context) : runUploadPath(context));
  } catch (failure) {
    try {
      return await handleRunFailure(context, failure);
    } catch (reportFailure) {
      // The job vanished while its failure was being reported: the same as
      // finding it gone at any other step.
      if (reportFailure instanceof QueueJobGoneError) {
        localFiles().removeByJobId(job.id);
        return { refreshLibrary: true };
      }
      throw reportFailure;
    }
  }
}
