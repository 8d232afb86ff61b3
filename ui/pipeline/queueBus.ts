import type { FilmUploadQueueJob } from "../core/records";

// Fresh queue lists reach the worker's scheduler through this bus, whoever
// fetched or received them: the realtime channel, the queue mutations and the
// start-up sweep.

export type FilmUploadQueueListener = (items: FilmUploadQueueJob[]) => void;

const listeners = new Set<FilmUploadQueueListener>();

export function subscribeFilmUploadQueueWorker(listener: FilmUploadQueueListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Calls every listener subscribed at this moment, in order of subscription. */
export function notifyFilmUploadQueueWorker(items: FilmUploadQueueJob[]): void {
  for (const listener of [...listeners]) listener(items);
}
