import { ApiClientError, zorvApi } from "../core/api";
import type { FilmUploadQueueJobPatch } from "../core/records";

// The one channel through which a run reports a job to the portal. All PATCHes
// of a job go through one chain, so the portal receives them in the order they
// were made with at most one in flight; progress is thinned so that a long
// compression leaves a sparse record, and never falls below what was last
// sent. A 404 means the job was deleted or cancelled away: from then on
// nothing more is sent and the worker is told the job is gone.

export const PROGRESS_MIN_INTERVAL_MS = 1500;
export const PROGRESS_DEBOUNCE_MS = 750;
export const PROGRESS_MIN_PERCENT_DELTA = 1;

export class QueueJobGoneError extends Error {
  readonly jobId: string;

  constructor(jobId: string) {
    super(`Queue job ${jobId} no longer exists`);
    this.name = "QueueJobGoneError";
    this.jobId = jobId;
  }
}

export interface QueueJobPatcher {
  patch(update: FilmUploadQueueJobPatch): Promise<void>;
  patchProgress(update: FilmUploadQueueJobPatch): void;
  flushProgress(): Promise<void>;
  isGone(): boolean;
}

type SendOutcome = "sent" | "refused";

export function createQueueJobPatcher(jobId: string): QueueJobPatcher {
  let chain: Promise<unknown> = Promise.resolve();
  let lastSentAt = 0;
  let lastSentPercent: number | undefined;
  let pending: FilmUploadQueueJobPatch | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let gone = false;
  // PATCHes queued and not yet settled.
  let unsettled = 0;

  const cancelTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const clamp = (percent: number) => (lastSentPercent === undefined ? percent : Math.max(percent, lastSentPercent));

  async function send(body: FilmUploadQueueJobPatch): Promise<SendOutcome> {
    if (gone) return "refused";
    try {
      await zorvApi.filmLibrary.queue.update(jobId, body);
    } catch (failure) {
      if (failure instanceof ApiClientError && failure.status === 404) {
        gone = true;
        cancelTimer();
        pending = undefined;
        return "refused";
      }
      throw failure;
    }
    lastSentAt = Date.now();
    if (typeof body.progressPercent === "number") lastSentPercent = body.progressPercent;
    return "sent";
  }

  function queue(body: FilmUploadQueueJobPatch): Promise<void> {
    unsettled += 1;
    const sent = chain.then(() => send(body));
    // The chain moves on whatever this send's outcome, so one failed PATCH
    // never blocks the next.
    chain = sent.then(
      () => {
        unsettled -= 1;
      },
      () => {
        unsettled -= 1;
      },
    );
    return sent.then((outcome) => {
      if (outcome === "refused") throw new QueueJobGoneError(jobId);
    });
  }

  function flushProgress(): Promise<void> {
    if (gone) return Promise.resolve();
    cancelTimer();
    if (pending === undefined) return Promise.resolve();
    const body = { ...pending };
    if (typeof body.progressPercent === "number") body.progressPercent = clamp(body.progressPercent);
    pending = undefined;
    return queue(body);
  }

  // A flush that nobody awaits: its failure is of no use to anyone, the next
  // report will carry newer progress anyway.
  const flushInBackground = () => {
    flushProgress().catch(() => undefined);
  };

  // Progress waits while a PATCH is still on its way. Judged only by the last
  // completed PATCH, every event that arrived during a slow request would
  // queue one more behind it: on a slow network the chain would grow without
  // bound, the record would be dense, and stage changes would wait behind the
  // backlog. Merged into one pending update, it goes out once the chain is idle.
  const scheduleFlush = () => {
    timer = setTimeout(() => {
      timer = undefined;
      if (unsettled > 0) scheduleFlush();
      else flushInBackground();
    }, PROGRESS_DEBOUNCE_MS);
  };

  function patchProgress(update: FilmUploadQueueJobPatch): void {
    if (gone) return;
    const clamped = typeof update.progressPercent === "number" ? clamp(update.progressPercent) : undefined;
    if (
      clamped !== undefined &&
      lastSentPercent !== undefined &&
      Math.abs(clamped - lastSentPercent) < PROGRESS_MIN_PERCENT_DELTA &&
      pending === undefined
    ) {
      return;
    }
    pending = { ...pending, ...update };
    if (clamped !== undefined) pending.progressPercent = clamped;

    if (unsettled === 0 && Date.now() - lastSentAt >= PROGRESS_MIN_INTERVAL_MS) {
      flushInBackground();
    } else if (timer === undefined) {
      scheduleFlush();
    }
  }

  function patch(update: FilmUploadQueueJobPatch): Promise<void> {
    // Pending progress goes out first so the portal's record stays in order;
    // its own outcome does not decide this update's.
    flushInBackground();
    return queue(update);
  }

  return { patch, patchProgress, flushProgress, isGone: () => gone };
}
