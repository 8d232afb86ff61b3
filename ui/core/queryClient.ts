import { QueryClient } from "@tanstack/react-query";
import { ApiClientError } from "./api";

export const QUERY_MAX_RETRIES = 2;
export const QUERY_GC_TIME_MS = 5 * 60 * 1000;

/**
 * `failureCount` is the number of earlier failures, 0 for the first one: the
 * first and second failures are retried, the third is final. A 401 has already
 * cleared the session, so asking again cannot help.
 */
export function shouldRetryQuery(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiClientError && error.status === 401) return false;
  return failureCount < QUERY_MAX_RETRIES;
}

export function queryRetryDelay(failureCount: number): number {
  return Math.min(1000 * 2 ** failureCount, 30000);
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: shouldRetryQuery,
        retryDelay: queryRetryDelay,
        gcTime: QUERY_GC_TIME_MS,
        refetchOnMount: true,
        refetchOnWindowFocus: true,
        refetchOnReconnect: true,
        // Retries and fetches wait while the network is offline.
        networkMode: "online",
      },
      mutations: { retry: false },
    },
  });
}

/** The one query cache of the application. */
export const queryClient = createQueryClient();
