import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { zorvApi } from "../core/api";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import type {
  EnqueueFilmUploadBody,
  EnqueueFilmUploadResponse,
  FilmUploadQueueJob,
  FilmUploadQueueJobResponse,
  FilmUploadQueueSnapshot,
} from "../core/records";
import { useAuthStore } from "../core/session";
import { notifyFilmUploadQueueWorker } from "./queueBus";
import { listItems } from "../core/portalValues";

export const FILM_UPLOAD_QUEUE_STALE_TIME_MS = 5000;

export interface UseFilmUploadQueueOptions<T = FilmUploadQueueSnapshot> {
  enabled?: boolean;
  /** Refetch on a timer of this many milliseconds; without it the queue is never polled. */
  refetchIntervalMs?: number;
  /**
   * Picks what the caller needs from the queue. A caller that needs one job
   * (a library card) re-renders only when that job changes, not on every
   * realtime update of the whole queue.
   */
  select?: (snapshot: FilmUploadQueueSnapshot) => T;
}

export function useFilmUploadQueue<T = FilmUploadQueueSnapshot>(options: UseFilmUploadQueueOptions<T> = {}) {
  const token = useAuthStore((state) => state.authToken);
  return useQuery<FilmUploadQueueSnapshot, Error, T>({
    queryKey: filmLibraryQueryKeys.queue(token),
    queryFn: () => zorvApi.filmLibrary.queue.list(),
    staleTime: FILM_UPLOAD_QUEUE_STALE_TIME_MS,
    refetchInterval: options.refetchIntervalMs ?? false,
    enabled: Boolean(token) && options.enabled !== false,
    select: options.select,
  });
}

/** Marks the queue, every film-library query and, when given, the asset's detail stale; those in use refetch. */
export function invalidateFilmUploadQueue(
  client: QueryClient,
  token: string | null,
  assetId?: string | null,
): Promise<void> {
  // The wider keys include the queue again; joining a refetch already under
  // way spares the portal a second, identical request.
  const join = { cancelRefetch: false };
  const done = [
    client.invalidateQueries({ queryKey: filmLibraryQueryKeys.queue(token) }, join),
    client.invalidateQueries({ queryKey: filmLibraryQueryKeys.all }, join),
  ];
  if (assetId) done.push(client.invalidateQueries({ queryKey: filmLibraryQueryKeys.detail(assetId, token) }, join));
  return Promise.all(done).then(() => undefined);
}

/**
 * Fetches the queue afresh under its key and hands the list to the worker's
 * scheduler. A failure here is ignored: the change itself has succeeded, and
 * the next queue update or refetch brings the list.
 */
export async function refreshAndPublishQueue(client: QueryClient, token: string | null): Promise<void> {
  try {
    const snapshot = await client.fetchQuery({
      queryKey: filmLibraryQueryKeys.queue(token),
      queryFn: () => zorvApi.filmLibrary.queue.list(),
      staleTime: 0,
    });
    notifyFilmUploadQueueWorker(listItems<FilmUploadQueueJob>(snapshot));
  } catch {
    // Ignored on purpose; see above.
  }
}

export function useEnqueueFilmUpload() {
  const client = useQueryClient();
  const token = useAuthStore((state) => state.authToken);
  return useMutation<EnqueueFilmUploadResponse, Error, EnqueueFilmUploadBody>({
    mutationFn: (body) =>
      zorvApi.filmLibrary.queue.enqueue({
        title: body.title,
        notes: body.notes,
        originalFilename: body.originalFilename,
        clientLocalId: body.clientLocalId,
      }),
    onSuccess: async (answer) => {
      void invalidateFilmUploadQueue(client, token, answer?.asset?.id);
      await refreshAndPublishQueue(client, token);
    },
  });
}

export function useCancelFilmUploadQueueJob() {
  const client = useQueryClient();
  const token = useAuthStore((state) => state.authToken);
  return useMutation<FilmUploadQueueJobResponse, Error, string>({
    mutationFn: (jobId) => zorvApi.filmLibrary.queue.cancel(jobId),
    onSuccess: async (answer) => {
      void invalidateFilmUploadQueue(client, token, answer?.job?.assetId);
      await refreshAndPublishQueue(client, token);
    },
  });
}

export function useDeleteFilmLibraryAsset() {
  const client = useQueryClient();
  const token = useAuthStore((state) => state.authToken);
  return useMutation<unknown, Error, string>({
    mutationFn: (assetId) => zorvApi.filmLibrary.delete(assetId),
    onSuccess: async () => {
      void client.invalidateQueries({ queryKey: filmLibraryQueryKeys.all }, { cancelRefetch: false });
      void client.invalidateQueries({ queryKey: filmLibraryQueryKeys.queue(token) }, { cancelRefetch: false });
      await refreshAndPublishQueue(client, token);
    },
  });
}

export type { FilmUploadQueueSnapshot };
