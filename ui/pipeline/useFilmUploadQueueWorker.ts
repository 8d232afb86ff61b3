import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { isDesktopRuntime } from "../core/bridge";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import type { FilmUploadQueueJob, FilmUploadQueueSnapshot } from "../core/records";
import { useAuthStore } from "../core/session";
import { subscribeFilmUploadQueueWorker } from "./queueBus";
import { queueNeedsWorkerTick } from "./queueModel";
import { useFilmUploadQueue } from "./queueQueries";
import { runS3ReadySweep } from "./sweep";
import { runFilmUploadQueueWorkerTick } from "./workerTick";

// When the worker runs. Every fresh queue list (realtime update, queue query,
// a change the producer made) starts a drain; while the queue has active jobs
// an interval starts one every 8 s as well. Drains may overlap, but the
// worker's busy flag lets only one of them run a job, and a drain that finds
// the worker busy ends at once.

export const ACTIVE_WORKER_TICK_MS = 8000;
export const MAX_WORKER_DRAIN_PASSES = 8;

async function refreshLibraryViews(client: QueryClient, token: string | null): Promise<void> {
  await client.refetchQueries({ queryKey: filmLibraryQueryKeys.all });
  if (token) await client.refetchQueries({ queryKey: filmLibraryQueryKeys.queue(token), exact: true });
}

export function useFilmUploadQueueWorker(): void {
  const client = useQueryClient();
  const token = useAuthStore((state) => state.authToken);
  const desktop = isDesktopRuntime();
  const active = Boolean(token) && desktop;
  const query = useFilmUploadQueue({ enabled: active });
  const queryItems = query.data?.items;

  // The latest values, for the interval and the drains that outlive a render.
  const latest = useRef({ token, queryItems });
  latest.current = { token, queryItems };
  const interval = useRef<ReturnType<typeof setInterval> | null>(null);
  const sweptToken = useRef<string | null>(null);

  const scheduler = useRef<{ startDrain(): void; rearm(items: FilmUploadQueueJob[]): void } | null>(null);
  if (scheduler.current === null) {
    const currentItems = (): FilmUploadQueueJob[] => {
      const { token: current, queryItems: ownItems } = latest.current;
      if (!current) return [];
      const cached = client.getQueryData<FilmUploadQueueSnapshot>(filmLibraryQueryKeys.queue(current));
      return cached?.items ?? ownItems ?? [];
    };

    const drain = async (): Promise<void> => {
      const drainToken = latest.current.token;
      if (!drainToken || !isDesktopRuntime()) return;
      let refresh = false;
      for (let pass = 0; pass < MAX_WORKER_DRAIN_PASSES; pass += 1) {
        // Signing out lets a drain end at its next check.
        if (!latest.current.token) break;
        const items = currentItems();
        if (!queueNeedsWorkerTick(items)) break;
        const tick = await runFilmUploadQueueWorkerTick(items);
        refresh ||= tick.refreshLibrary;
        if (!tick.didProcess) break;
        // The next pass must see the state this job left behind.
        await client.refetchQueries({ queryKey: filmLibraryQueryKeys.queue(drainToken), exact: true });
      }
      if (refresh) await refreshLibraryViews(client, latest.current.token);
    };

    const startDrain = () => {
      drain().catch((failure: unknown) => {
        // Nothing is shown to the producer; the next trigger starts afresh.
        console.warn("[film-library] worker drain failed:", failure);
      });
    };

    const rearm = (items: FilmUploadQueueJob[]) => {
      if (interval.current !== null) clearInterval(interval.current);
      interval.current = null;
      if (latest.current.token && isDesktopRuntime() && queueNeedsWorkerTick(items)) {
        interval.current = setInterval(startDrain, ACTIVE_WORKER_TICK_MS);
      }
    };

    scheduler.current = { startDrain, rearm };
  }

  // Every list published on the bus re-arms the interval and starts a drain.
  useEffect(() => {
    if (!active) return undefined;
    const { startDrain, rearm } = scheduler.current!;
    return subscribeFilmUploadQueueWorker((items) => {
      rearm(items);
      startDrain();
    });
  }, [active, token]);

  // The scheduler's own queue query: each new list does the same.
  useEffect(() => {
    const { startDrain, rearm } = scheduler.current!;
    const items = queryItems ?? [];
    rearm(items);
    if (active && queueNeedsWorkerTick(items)) startDrain();
    return () => {
      if (interval.current !== null) clearInterval(interval.current);
      interval.current = null;
    };
  }, [queryItems, active]);

  // Once per token: deliver leftover encodes and take up interrupted work.
  // The ref, not the effect's clean-up, guards against running twice, so a
  // remount of the component (development's strict mode) does not drop the
  // sweep's result.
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
        if (result.refreshLibrary) void refreshLibraryViews(client, token);
      },
      (failure: unknown) => console.warn("[film-library] S3 sweep failed:", failure),
    );
  }, [active, token, client]);
}

/** The worker's scheduler as an invisible component; `AppProviders` mounts it once. */
export function FilmUploadQueueWorkerBridge(): null {
  useFilmUploadQueueWorker();
  return null;
}
