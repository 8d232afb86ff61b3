import { isDesktopRuntime } from "../core/bridge";
import { zorvApi } from "../core/api";
import type { FilmUploadQueueJob } from "../core/records";
import { useLocalQueueFilesStore } from "./localQueueFiles";
import { pickJobForWorker, resolveLocal, workerCanProcessJob } from "./queueModel";
import { processFilmUploadQueueJob } from "./queueWorker";
import { listItems } from "../core/portalValues";

// One job at a time for the whole UI. The flag is checked and set before the
// first await of a tick, so triggers that arrive together run at most one job.
let workerBusy = false;

export interface WorkerTickResult {
  refreshLibrary: boolean;
  didProcess: boolean;
}

const idle: WorkerTickResult = { refreshLibrary: false, didProcess: false };

export function isWorkerBusy(): boolean {
  return workerBusy;
}

/** Picks at most one job of this device and runs it; fetches the queue when no list is given. */
export async function runFilmUploadQueueWorkerTick(items?: FilmUploadQueueJob[]): Promise<WorkerTickResult> {
  if (!isDesktopRuntime() || workerBusy) return idle;
  workerBusy = true;
  try {
    const jobs = items ?? listItems<FilmUploadQueueJob>(await zorvApi.filmLibrary.queue.list());
    const job = pickJobForWorker(jobs, resolveLocal);
    if (!job) return idle;
    let entry = resolveLocal(job);
    if (!entry || !workerCanProcessJob(job, entry)) return idle;
    if (entry.jobId === null && entry.clientLocalId === job.clientLocalId) {
      // The portal took the film but its answer never reached the entry (the
      // app closed, or the answer was lost). Without the binding the worker
      // could not record the master's path nor remove the entry when done.
      useLocalQueueFilesStore.getState().bindServerJob(entry.clientLocalId, job.id, job.assetId);
      entry = useLocalQueueFilesStore.getState().getByClientLocalId(entry.clientLocalId) ?? entry;
    }
    const { refreshLibrary } = await processFilmUploadQueueJob(job, entry);
    return { refreshLibrary, didProcess: true };
  } finally {
    workerBusy = false;
  }
}
