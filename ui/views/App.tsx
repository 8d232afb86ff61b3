import type { QueryClient } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { useState } from "react";
import { AppProviders } from "./AppProviders";
import { createAppRouter, type AppRouter } from "./router";

export interface AppProps {
  /** Tests pass their own router (memory history) and cache. */
  router?: AppRouter;
  client?: QueryClient;
}

/** The whole UI: the providers and background work first, then the routed screens. */
export function App({ router, client }: AppProps) {
  const [appRouter] = useState(() => router ?? createAppRouter());
  return (
    <AppProviders client={client}>
      <RouterProvider router={appRouter} />
    </AppProviders>
  );
}
