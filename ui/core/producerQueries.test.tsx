import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, renderHook, waitFor } from "@testing-library/react";
import { http, HttpResponse } from "msw";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { PORTAL, portalServer, usePortalServer } from "../test/portal";
import { AuthProfileSync } from "./AuthProfileSync";
import { useFilmLibraryList } from "./filmLibraryQueries";
import { useProducerLogin, useProducerLogout, useProducerMe } from "./producerQueries";
import { createQueryClient } from "./queryClient";
import { filmLibraryQueryKeys, producerQueryKeys } from "./queryKeys";
import { clearProducerAuthSession, useAuthStore } from "./session";

usePortalServer();

const producer = { fullName: "Ada Lumen", email: "ada@example.com" };

function withClient() {
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return { client, wrapper };
}

/** Counts the portal's requests by path. */
function portalAnswers(me: () => Response = () => HttpResponse.json({ producer })) {
  const hits: string[] = [];
  portalServer.use(
    http.all(`${PORTAL}/*`, ({ request }) => {
      const url = new URL(request.url);
      hits.push(`${request.method} ${url.pathname}${url.search}`);
      if (url.pathname.endsWith("/auth/me")) return me();
      if (url.pathname.endsWith("/auth/login")) return HttpResponse.json({ token: "tok-2", producer });
      return HttpResponse.json({ items: [{ id: "a1" }], total: 1 });
    }),
  );
  return hits;
}

beforeEach(() => clearProducerAuthSession());

describe("profile", () => {
  it("asks for the profile only with a token and stores what the portal returns", async () => {
    const hits = portalAnswers(() => HttpResponse.json({ producer: { ...producer, fullName: "Ada L. Updated" } }));
    const { wrapper } = withClient();
    render(<AuthProfileSync />, { wrapper });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(hits).toEqual([]);

    act(() => useAuthStore.getState().setSession("tok", producer));
    await waitFor(() => expect(useAuthStore.getState().producer?.fullName).toBe("Ada L. Updated"));
    expect(hits).toEqual(["GET /api/v3/producer/auth/me"]);
  });

  it("a caller can switch the profile query off", async () => {
    const hits = portalAnswers();
    useAuthStore.getState().setSession("tok", producer);
    const { wrapper } = withClient();
    const { result } = renderHook(() => useProducerMe({ enabled: false }), { wrapper });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(result.current.fetchStatus).toBe("idle");
    expect(hits).toEqual([]);
  });

  it("sign-in refreshes an active profile query, then runs the caller's handler", async () => {
    const hits = portalAnswers();
    useAuthStore.getState().setSession("tok-1", producer);
    const { wrapper } = withClient();
    const order: string[] = [];
    const { result } = renderHook(
      () => ({
        me: useProducerMe(),
        login: useProducerLogin({ onSuccess: () => void order.push("caller") }),
      }),
      { wrapper },
    );
    await waitFor(() => expect(result.current.me.isSuccess).toBe(true));
    await act(() => result.current.login.mutateAsync({ email: "a", password: "b" }));
    expect(order).toEqual(["caller"]);
    await waitFor(() => expect(hits.filter((hit) => hit.endsWith("/auth/me"))).toHaveLength(2));
    expect(useAuthStore.getState().authToken).toBe("tok-2");
  });

  it("sign-out clears the session and the cached profile without asking the portal", async () => {
    const hits = portalAnswers();
    useAuthStore.getState().setSession("tok", producer);
    const { client, wrapper } = withClient();
    client.setQueryData(producerQueryKeys.me(), { producer });
    client.setQueryData(filmLibraryQueryKeys.queue("tok"), { items: [] });
    const { result } = renderHook(() => useProducerLogout(), { wrapper });
    act(() => result.current());
    expect(useAuthStore.getState()).toMatchObject({ authToken: null, producer: null, isAuthenticated: false });
    expect(client.getQueryData(producerQueryKeys.me())).toBeUndefined();
    expect(client.getQueryData(filmLibraryQueryKeys.queue("tok"))).toEqual({ items: [] });
    expect(hits).toEqual([]);
  });
});

describe("library list", () => {
  it("is keyed by its parameters and the token, and waits for a session", async () => {
    const hits = portalAnswers();
    const { client, wrapper } = withClient();
    const params = { limit: 100, offset: 0, include: "legacy" };
    const { result } = renderHook(() => useFilmLibraryList(params), { wrapper });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(hits).toEqual([]);

    act(() => useAuthStore.getState().setSession("tok-a", producer));
    await waitFor(() => expect(result.current.data?.total).toBe(1));
    expect(hits).toEqual(["GET /api/v3/producer/film-library?limit=100&offset=0&include=legacy"]);
    expect(client.getQueryData(["film-library", "list", params, "tok-a"])).toMatchObject({ total: 1 });

    // A new session never sees the previous one's list.
    act(() => useAuthStore.getState().setSession("tok-b", producer));
    expect(result.current.data).toBeUndefined();
    await waitFor(() => expect(hits).toHaveLength(2));
  });
});
