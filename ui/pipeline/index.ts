// The upload pipeline: the queue model and its local file map, uploads, the
// worker with its patcher, the scheduler with its sweep, and the realtime
// queue channel.
export * from "./formatElapsedDuration";
export * from "./localImage";
export * from "./localQueueFiles";
export * from "./nativeMedia";
export * from "./queueBus";
export * from "./queueJobPatcher";
export * from "./queueModel";
export * from "./queueQueries";
export * from "./queueWorker";
export * from "./sweep";
export * from "./upload";
export * from "./useFilmUploadQueueSocket";
export { FilmUploadQueueWorkerBridge, useFilmUploadQueueWorker } from "./useFilmUploadQueueWorker";
export * from "./workerScheduler";
export * from "./workerTick";
