import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import { useAuthStore } from "../core/session";
import { subscribeFilmUploadQueueWorker } from "./queueBus";
import { FilmUploadQueueSocketBridge, filmLibrarySocketUrl } from "./useFilmUploadQueueSocket";

// The connection's lifecycle and settings. Talking to a real Socket.IO server
// is covered by the whole-delivery tests against the development portal.

interface FakeSocket {
  url: string;
  options: Record<string, unknown>;
  handlers: Map<string, (payload: unknown) => void>;
  disconnected: boolean;
}

const sockets = vi.hoisted(() => [] as FakeSocket[]);

vi.mock("socket.io-client", () => ({
  io: (url: string, options: Record<string, unknown>) => {
    const socket: FakeSocket = { url, options, handlers: new Map(), disconnected: false };
    sockets.push(socket);
    return {
      on: (event: string, handler: (payload: unknown) => void) => socket.handlers.set(event, handler),
      off: (event: string) => socket.handlers.delete(event),
      disconnect: () => {
        socket.disconnected = true;
      },
    };
  },
}));

let client: QueryClient;

beforeEach(() => {
  sockets.length = 0;
  client = new QueryClient();
});

afterEach(() => {
  useAuthStore.getState().logout();
  client.clear();
});

describe("FilmUploadQueueSocketBridge", () => {
  it("holds one connection per token, with the token in its authentication", () => {
    useAuthStore.getState().setSession("token-a", {});
    const view = render(
      <QueryClientProvider client={client}>
        <FilmUploadQueueSocketBridge />
      </QueryClientProvider>,
    );
    expect(sockets).toHaveLength(1);
    expect(sockets[0]!.url).toBe("http://localhost:5002/producer-film-library");
    expect(sockets[0]!.options).toMatchObject({
      transports: ["websocket", "polling"],
      auth: { token: "token-a" },
      reconnection: true,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 5000,
      randomizationFactor: 0.5,
      timeout: 20000,
    });

    act(() => useAuthStore.getState().logout());
    expect(sockets[0]!.disconnected).toBe(true);
    expect(sockets).toHaveLength(1);

    act(() => useAuthStore.getState().setSession("token-b", {}));
    expect(sockets).toHaveLength(2);
    expect(sockets[1]!.options.auth).toEqual({ token: "token-b" });
    view.unmount();
    expect(sockets[1]!.disconnected).toBe(true);
    expect(sockets[1]!.handlers.has("filmUploadQueue:update")).toBe(false);
  });

  it("puts each update into the cache under its token, then publishes its items", () => {
    useAuthStore.getState().setSession("token-a", {});
    render(
      <QueryClientProvider client={client}>
        <FilmUploadQueueSocketBridge />
      </QueryClientProvider>,
    );
    const seen: Array<{ items: string[]; cached: unknown }> = [];
    const stop = subscribeFilmUploadQueueWorker((items) =>
      seen.push({
        items: items.map((job) => job.id),
        cached: client.getQueryData(filmLibraryQueryKeys.queue("token-a")),
      }),
    );
    const update = sockets[0]!.handlers.get("filmUploadQueue:update")!;
    const snapshot = { items: [{ id: "j1", assetId: "a1", pipelineStage: "queued", queuePosition: 0 }] };
    act(() => update(snapshot));
    act(() => update({ total: 0 }));
    stop();

    expect(seen).toEqual([
      { items: ["j1"], cached: snapshot },
      { items: [], cached: { total: 0 } },
    ]);
    expect(client.getQueryState(filmLibraryQueryKeys.queue("token-a"))?.isInvalidated).toBe(false);
  });

  it("warns about a connection error with its message", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    useAuthStore.getState().setSession("token-a", {});
    render(
      <QueryClientProvider client={client}>
        <FilmUploadQueueSocketBridge />
      </QueryClientProvider>,
    );
    act(() => sockets[0]!.handlers.get("connect_error")!(new Error("Invalid or expired token")));
    expect(warn).toHaveBeenCalledWith("[film-library socket]", "Invalid or expired token");
    expect(filmLibrarySocketUrl("http://portal.test:8080/")).toBe("http://portal.test:8080/producer-film-library");
  });
});
