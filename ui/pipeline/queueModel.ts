import type { FilmUploadQueueJob, PipelineStage } from "../core/records";
import { useLocalQueueFilesStore, type LocalQueueFileEntry } from "./localQueueFiles";

// Which job this device's worker takes next. Interrupted uploads come first,
// then interrupted compressions, then new jobs; within a stage the lowest queue
// position wins. A job whose files are not on this device is never picked.

export const ACTIVE_STAGES: readonly PipelineStage[] = [
  "queued",
  "analyzing",
  "compressing",
  "ready_to_upload",
  "uploading",
  "verifying",
];
export const UPLOAD_RESUME_STAGES: readonly PipelineStage[] = ["ready_to_upload", "uploading", "verifying"];
export const COMPRESS_RESUME_STAGES: readonly PipelineStage[] = ["compressing", "analyzing"];

const SOURCE_STAGES: readonly PipelineStage[] = ["queued", "analyzing", "compressing"];

export type LocalEntryResolver = (job: FilmUploadQueueJob) => LocalQueueFileEntry | null;

/** The local entry of a job: by its client-local id when that entry has a source, else by its job id. */
export function resolveLocal(job: FilmUploadQueueJob): LocalQueueFileEntry | null {
  const store = useLocalQueueFilesStore.getState();
  if (job.clientLocalId) {
    const entry = store.getByClientLocalId(job.clientLocalId);
    if (entry && entry.sourcePath) return entry;
  }
  return store.getByJobId(job.id);
}

export function workerCanProcessJob(job: FilmUploadQueueJob, entry: LocalQueueFileEntry | null): boolean {
  if (!entry) return false;
  if (SOURCE_STAGES.includes(job.pipelineStage)) return Boolean(entry.sourcePath);
  if (UPLOAD_RESUME_STAGES.includes(job.pipelineStage)) return Boolean(entry.outputPath);
  return false;
}

export function pickJobForWorker(
  items: readonly FilmUploadQueueJob[],
  resolve: LocalEntryResolver,
): FilmUploadQueueJob | null {
  // Array.prototype.sort is stable, so equal positions keep the list's order.
  const ordered = [...items].sort((a, b) => a.queuePosition - b.queuePosition);
  const stages: PipelineStage[] = [...UPLOAD_RESUME_STAGES, ...COMPRESS_RESUME_STAGES, "queued"];
  for (const stage of stages) {
    const job = ordered.find(
      (candidate) => candidate.pipelineStage === stage && workerCanProcessJob(candidate, resolve(candidate)),
    );
    if (job) return job;
  }
  return null;
}

export function queueNeedsWorkerTick(items: readonly FilmUploadQueueJob[]): boolean {
  return items.some((job) => ACTIVE_STAGES.includes(job.pipelineStage));
}
