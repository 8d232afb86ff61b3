import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef } from "react";
import { isDesktopRuntime } from "../core/bridge";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import { useAuthStore } from "../core/session";
import { subscribeFilmUploadQueueWorker } from "./queueBus";
import { queueNeedsWorkerTick } from "./queueModel";
import { useFilmUploadQueue } from "./queueQueries";
import { runS3ReadySweep } from "./sweep";
import { createWorkerScheduler, type WorkerScheduler } from "./workerScheduler";
import { listItems } from "../core/portalValues";
import type { FilmUploadQueueJob } from "../core/records";

export { ACTIVE_WORKER_TICK_MS, MAX_WORKER_DRAIN_PASSES } from "./workerScheduler";

/** The worker's scheduler for the session's current token; it returns nothing. */
export function useFilmUploadQueueWorker(): void {
  const client = useQueryClient();
  const token = useAuthStore((state) => state.authToken);
  const active = Boolean(token) && isDesktopRuntime();
  const query = useFilmUploadQueue({ enabled: active });
  const queryData = query.data;
  // Memoised: the effect below reacts to a new list, not to a new render.
  const queryItems = useMemo(
    () => (Array.isArray(queryData?.items) ? listItems<FilmUploadQueueJob>(queryData) : undefined),
    [queryData],
  );

  // The latest values, for the interval and the drains that outlive a render.
  const latest = useRef({ token, queryItems });
  latest.current = { token, queryItems };
  const sweptToken = useRef<string | null>(null);
  const schedulerRef = useRef<WorkerScheduler | null>(null);
  schedulerRef.current ??= createWorkerScheduler({
    client,
    token: () => latest.current.token,
    ownItems: () => latest.current.queryItems,
  });
  const scheduler = schedulerRef.current;

  // Every list published on the bus re-arms the interval and starts a drain.
  useEffect(() => {
    if (!active) return undefined;
    return subscribeFilmUploadQueueWorker((items) => {
      scheduler.rearm(items);
      scheduler.startDrain();
    });
  }, [active, token, scheduler]);

  // The scheduler's own queue query: each new list does the same.
  useEffect(() => {
    const items = queryItems ?? [];
    scheduler.rearm(items);
    if (active && queueNeedsWorkerTick(items)) scheduler.startDrain();
    return () => scheduler.cancelInterval();
  }, [queryItems, active, scheduler]);

  // Once per token: deliver leftover encodes and take up interrupted work. The
  // ref, not the effect's clean-up, guards against running twice, so a remount
  // (development's strict mode) does not drop the sweep's result.
  useEffect(() => {
    if (!active || !token) {
      sweptToken.current = null;
      return;
    }
    if (sweptToken.current === token) return;
    sweptToken.current = token;
    runS3ReadySweep().then(
      (result) => {
        // A sweep that outlived its session writes nothing under the new one.
        if (latest.current.token !== token) return;
        if (result.queueSnapshot) client.setQueryData(filmLibraryQueryKeys.queue(token), result.queueSnapshot);
        if (result.refreshLibrary) void scheduler.fullRefresh(token);
      },
      (failure: unknown) => console.warn("[film-library] S3 sweep failed:", failure),
    );
  }, [active, token, client, scheduler]);
}

/** The worker's scheduler as an invisible component; `AppProviders` mounts it once. */
export function FilmUploadQueueWorkerBridge(): null {
  useFilmUploadQueueWorker();
  return null;
}
