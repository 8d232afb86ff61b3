import { createHashHistory } from "@tanstack/react-router";
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { http, HttpResponse } from "msw";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiRequest } from "../../core/api";
import { clearProducerAuthSession, markAuthStoreHydrated, useAuthStore } from "../../core/session";
import { PORTAL, portalServer, usePortalServer } from "../../test/portal";
import { renderApp } from "../../test/renderApp";
import { safeInternalRedirect } from "./safeInternalRedirect";

// The realtime queue channel is not under test here; it must not reach for a
// portal on the machine's port 5002.
vi.mock("socket.io-client", () => ({
  io: () => ({ on: () => undefined, off: () => undefined, disconnect: () => undefined }),
}));

usePortalServer();

const producer = { fullName: "Ada Lumen", email: "ada@example.com" };

function portalAccepts(token = "tok-new") {
  portalServer.use(
    http.post(`${PORTAL}/api/v3/producer/auth/login`, () => HttpResponse.json({ token, producer })),
    http.get(`${PORTAL}/api/v3/producer/auth/me`, () => HttpResponse.json({ producer })),
  );
}

beforeEach(() => {
  clearProducerAuthSession();
  // Whatever the signed-in screens ask for, they get an empty answer; each
  // case puts the answers it cares about in front of this one.
  portalServer.use(http.all(`${PORTAL}/*`, () => HttpResponse.json({ items: [], total: 0 })));
  portalAccepts();
});

describe("safeInternalRedirect", () => {
  it.each([
    ["/uploads/new-upload", "/uploads/new-upload"],
    ["/", "/"],
    ["/uploads/dashboard?tab=1", "/uploads/dashboard?tab=1"],
    ["//evil.example/x", undefined],
    ["uploads/new-upload", undefined],
    ["https://evil.example", undefined],
    ["", undefined],
    [undefined, undefined],
    [42, undefined],
  ])("%j → %j", (value, expected) => {
    expect(safeInternalRedirect(value)).toBe(expected);
  });
});

describe("guards and redirects", () => {
  it("sends a signed-out visit of a guarded page to sign-in, and back there afterwards", async () => {
    const user = userEvent.setup();
    const app = renderApp("/uploads/new-upload");
    await waitFor(() => expect(app.location().pathname).toBe("/login"));
    expect(app.location().search).toEqual({ redirect: "/uploads/new-upload" });

    await user.type(screen.getByLabelText("Email"), "ada@example.com");
    await user.type(screen.getByLabelText("Password"), "secret");
    await user.click(screen.getByRole("button", { name: "Login" }));
    await app.screenShown("/uploads/new-upload");
    expect(app.location().pathname).toBe("/uploads/new-upload");
  });

  it.each([
    { name: "two leading slashes", redirect: "//evil.example", expected: "/uploads/dashboard" },
    { name: "no leading slash", redirect: "uploads/new-upload", expected: "/uploads/dashboard" },
    { name: "an internal path", redirect: "/uploads/new-upload", expected: "/uploads/new-upload" },
  ])("a signed-in visit of sign-in with a redirect of $name goes to $expected", async ({ redirect, expected }) => {
    useAuthStore.getState().setSession("tok", producer);
    const app = renderApp(`/login?redirect=${encodeURIComponent(redirect)}`);
    await waitFor(() => expect(app.location().pathname).toBe(expected));
  });

  it("goes from the welcome page straight to the dashboard with a persisted session", async () => {
    useAuthStore.getState().setSession("tok", producer);
    const app = renderApp("/");
    await app.screenShown("/uploads/dashboard");
    expect(app.location().pathname).toBe("/uploads/dashboard");
    expect(screen.queryByText("Cinavo USA Video Uploader")).not.toBeInTheDocument();
  });

  it("a 401 from the portal while the dashboard shows leads to sign-in, back to the dashboard", async () => {
    useAuthStore.getState().setSession("tok", producer);
    const app = renderApp("/uploads/dashboard");
    await app.screenShown("/uploads/dashboard");
    portalServer.use(http.get(`${PORTAL}/api/v3/producer/film-library`, () => HttpResponse.json({}, { status: 401 })));
    await act(() => apiRequest("/api/v3/producer/film-library").catch(() => undefined));
    await waitFor(() => expect(app.location().pathname).toBe("/login"));
    expect(app.location().search).toEqual({ redirect: "/uploads/dashboard" });
    expect(useAuthStore.getState().authToken).toBeNull();
  });

  it("keeps the path in the URL fragment", async () => {
    window.location.hash = "#/uploads/new-upload";
    renderApp("", createHashHistory());
    await waitFor(() => expect(window.location.hash).toBe("#/login?redirect=%2Fuploads%2Fnew-upload"));
    expect(await screen.findByRole("heading", { name: "Welcome back!" })).toBeInTheDocument();
  });

  it("leads /uploads on its own to the dashboard, and unknown paths to the welcome page", async () => {
    useAuthStore.getState().setSession("tok", producer);
    const signedIn = renderApp("/uploads");
    await waitFor(() => expect(signedIn.location().pathname).toBe("/uploads/dashboard"));
    signedIn.unmount();

    clearProducerAuthSession();
    const signedOut = renderApp("/no/such/page");
    await waitFor(() => expect(signedOut.location().pathname).toBe("/"));
    expect(await screen.findByText("Cinavo USA Video Uploader")).toBeInTheDocument();
  });
});

describe("start-up gate", () => {
  // The store's own read is synchronous; these cases stand for one that has
  // not reported back yet.
  beforeEach(() => {
    useAuthStore.setState({ hasHydrated: false });
    vi.spyOn(useAuthStore.persist, "hasHydrated").mockReturnValue(false);
  });
  afterEach(() => {
    vi.useRealTimers();
    markAuthStoreHydrated();
  });

  it("shows no screen until the store reports its session loaded", async () => {
    const app = renderApp("/uploads/dashboard");
    await waitFor(() => expect(app.container.querySelector("[aria-busy='true']")).not.toBeNull());
    expect(screen.queryByRole("heading")).not.toBeInTheDocument();
    act(() => markAuthStoreHydrated());
    await waitFor(() => expect(app.location().pathname).toBe("/login"));
  });

  it("opens by itself after 2000 ms on what the store holds", async () => {
    // Only the test moves this clock; waitFor and findBy would wait on it, so
    // every check here is made right after a step of the clock.
    vi.useFakeTimers();
    const app = renderApp("/");
    await act(() => vi.advanceTimersByTimeAsync(1990));
    expect(app.container.querySelector("[aria-busy='true']")).not.toBeNull();
    expect(screen.queryByText("Cinavo USA Video Uploader")).not.toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(useAuthStore.getState().hasHydrated).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(screen.getByText("Cinavo USA Video Uploader")).toBeInTheDocument();
  });
});
