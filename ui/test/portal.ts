import { setupServer } from "msw/node";
import { afterAll, afterEach, beforeAll } from "vitest";

// A fake portal at the fetch boundary. Each test file that talks to the portal
// calls `usePortalServer()` once and adds its own handlers per case.
export const portalServer = setupServer();

export function usePortalServer(): void {
  beforeAll(() => portalServer.listen({ onUnhandledRequest: "error" }));
  afterEach(() => portalServer.resetHandlers());
  afterAll(() => portalServer.close());
}

export const PORTAL = "http://localhost:5002";
