import { createMemoryHistory, type RouterHistory } from "@tanstack/react-router";
import { render, waitFor } from "@testing-library/react";
import { expect } from "vitest";
import { createQueryClient } from "../core/queryClient";
import { App } from "../views/App";
import { createAppRouter } from "../views/router";

/** Renders the whole UI at `path` with a fresh query cache and an in-memory history. */
export function renderApp(path: string, history: RouterHistory = createMemoryHistory({ initialEntries: [path] })) {
  const router = createAppRouter(history);
  const client = createQueryClient();
  const view = render(<App router={router} client={client} />);
  const location = () => router.state.location;
  /** The full path of the route whose screen is on show (the rendered leaf, not a pending one). */
  const shownRoute = () => router.state.matches[router.state.matches.length - 1]?.fullPath;
  /** Resolves once the screen of `fullPath` is on show, whatever that screen draws. */
  const screenShown = (fullPath: string) =>
    waitFor(() => {
      expect(router.state.status).toBe("idle");
      expect(shownRoute()).toBe(fullPath);
    });
  return { ...view, router, client, history, location, shownRoute, screenShown };
}
