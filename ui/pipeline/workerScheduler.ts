import type { QueryClient } from "@tanstack/react-query";
import { isDesktopRuntime } from "../core/bridge";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import type { FilmUploadQueueJob, FilmUploadQueueSnapshot } from "../core/records";
import { queueNeedsWorkerTick } from "./queueModel";
import { runFilmUploadQueueWorkerTick } from "./workerTick";
import { listItems } from "../core/portalValues";

// When the worker runs, without React: the scheduler hook wires these to the
// session, the queue query and the bus. Every fresh queue list starts a drain;
// while the queue has active jobs an interval starts one every 8 s as well.
// Drains may overlap, but the worker's busy flag lets only one of them run a
// job, and a drain that finds the worker busy ends at once.

export const ACTIVE_WORKER_TICK_MS = 8000;
export const MAX_WORKER_DRAIN_PASSES = 8;

export interface WorkerSchedulerSources {
  client: QueryClient;
  /** The session's token right now. */
  token(): string | null;
  /** The items of the scheduler's own queue query, if it has any. */
  ownItems(): FilmUploadQueueJob[] | undefined;
}

export interface WorkerScheduler {
  drain(): Promise<void>;
  /** Starts a drain without waiting for it; its failure ends only that drain. */
  startDrain(): void;
  rearm(items: readonly FilmUploadQueueJob[]): void;
  cancelInterval(): void;
  fullRefresh(token: string | null): Promise<void>;
}

export function createWorkerScheduler({ client, token, ownItems }: WorkerSchedulerSources): WorkerScheduler {
  let interval: ReturnType<typeof setInterval> | null = null;

  // The interval reads only the cache: a beat costs no request unless a job runs.
  const currentItems = (): FilmUploadQueueJob[] => {
    const current = token();
    if (!current) return [];
    const cached = client.getQueryData<FilmUploadQueueSnapshot>(filmLibraryQueryKeys.queue(current));
    // A cached answer whose items are not a list counts as holding nothing.
    const cachedItems = Array.isArray(cached?.items) ? listItems<FilmUploadQueueJob>(cached) : undefined;
    return cachedItems ?? ownItems() ?? [];
  };

  const fullRefresh = async (current: string | null): Promise<void> => {
    await client.refetchQueries({ queryKey: filmLibraryQueryKeys.all });
    if (current) await client.refetchQueries({ queryKey: filmLibraryQueryKeys.queue(current), exact: true });
  };

  const drain = async (): Promise<void> => {
    const drainToken = token();
    if (!drainToken || !isDesktopRuntime()) return;
    let refresh = false;
    for (let pass = 0; pass < MAX_WORKER_DRAIN_PASSES; pass += 1) {
      // Signing out lets a drain end at its next check.
      if (!token()) break;
      const items = currentItems();
      if (!queueNeedsWorkerTick(items)) break;
      const tick = await runFilmUploadQueueWorkerTick(items);
      refresh ||= tick.refreshLibrary;
      if (!tick.didProcess) break;
      // The next pass must see the state this job left behind.
      await client.refetchQueries({ queryKey: filmLibraryQueryKeys.queue(drainToken), exact: true });
    }
    if (refresh) await fullRefresh(token());
  };

  const startDrain = () => {
    drain().catch((failure: unknown) => {
      // Nothing is shown to the producer; the next trigger starts afresh.
      console.warn("[film-library] worker drain failed:", failure);
    });
  };

  const cancelInterval = () => {
    if (interval !== null) clearInterval(interval);
    interval = null;
  };

  const rearm = (items: readonly FilmUploadQueueJob[]) => {
    cancelInterval();
    if (token() && isDesktopRuntime() && queueNeedsWorkerTick(items)) {
      interval = setInterval(startDrain, ACTIVE_WORKER_TICK_MS);
    }
  };

  return { drain, startDrain, rearm, cancelInterval, fullRefresh };
}
