import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { AuthProfileSync } from "../core/AuthProfileSync";
import { queryClient as applicationQueryClient } from "../core/queryClient";
import { FilmUploadQueueSocketBridge } from "../pipeline/useFilmUploadQueueSocket";
import { FilmUploadQueueWorkerBridge } from "../pipeline/useFilmUploadQueueWorker";

// The root of the UI: it owns the query cache and mounts, once and for the
// whole life of the page, the invisible background components. They come
// before the routed screens so that they run whichever screen is shown.

export interface AppProvidersProps {
  children?: ReactNode;
  /** Tests give each case a fresh cache. */
  client?: QueryClient;
}

export function AppProviders({ children, client = applicationQueryClient }: AppProvidersProps) {
  return (
    <QueryClientProvider client={client}>
      <AuthProfileSync />
      <FilmUploadQueueSocketBridge />
      <FilmUploadQueueWorkerBridge />
      {children}
    </QueryClientProvider>
  );
}
