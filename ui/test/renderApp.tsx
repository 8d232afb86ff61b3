import { createMemoryHistory, type RouterHistory } from "@tanstack/react-router";
import { render } from "@testing-library/react";
import { createQueryClient } from "../core/queryClient";
import { App } from "../views/App";
import { createAppRouter } from "../views/router";

/** Renders the whole UI at `path` with a fresh query cache and an in-memory history. */
export function renderApp(path: string, history: RouterHistory = createMemoryHistory({ initialEntries: [path] })) {
  const router = createAppRouter(history);
  const client = createQueryClient();
  const view = render(<App router={router} client={client} />);
  const location = () => router.state.location;
  return { ...view, router, client, history, location };
}
