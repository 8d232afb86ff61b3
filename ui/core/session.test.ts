import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each case restores the store from a prepared record, the way the UI does at
// start-up, by loading the session module afresh.
async function startWith(stored: string | null) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem("zorv-transfer:auth", stored);
  vi.resetModules();
  return import("./session");
}

function storedRecord() {
  return JSON.parse(localStorage.getItem("zorv-transfer:auth") ?? "null");
}

const producer = { fullName: "Ada Lumen", email: "ada@example.com", studio: { id: 7 } };
const signedOut = { authToken: null, producer: null, isAuthenticated: false };

describe("session hydration", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    {
      name: "token without isAuthenticated signs in",
      stored: { state: { authToken: "t1", producer, isAuthenticated: false }, version: 1 },
      expected: { authToken: "t1", producer, isAuthenticated: true },
    },
    {
      name: "producer without token signs out",
      stored: { state: { authToken: null, producer, isAuthenticated: false }, version: 1 },
      expected: signedOut,
    },
    {
      name: "isAuthenticated without token signs out",
      stored: { state: { authToken: "", producer: null, isAuthenticated: true }, version: 1 },
      expected: signedOut,
    },
    {
      name: "a full session is kept",
      stored: { state: { authToken: "t2", producer, isAuthenticated: true }, version: 1 },
      expected: { authToken: "t2", producer, isAuthenticated: true },
    },
    {
      name: "version 0 is discarded",
      stored: { state: { authToken: "t3", producer, isAuthenticated: true }, version: 0 },
      expected: signedOut,
    },
    {
      name: "version 2 is discarded",
      stored: { state: { authToken: "t3", producer, isAuthenticated: true }, version: 2 },
      expected: signedOut,
    },
    {
      name: "no version is merged like version 1",
      stored: { state: { authToken: "t4", isAuthenticated: true } },
      expected: { authToken: "t4", producer: null, isAuthenticated: true },
    },
  ])("$name", async ({ stored, expected }) => {
    const { useAuthStore } = await startWith(JSON.stringify(stored));
    const state = useAuthStore.getState();
    expect({ authToken: state.authToken, producer: state.producer, isAuthenticated: state.isAuthenticated }).toEqual(
      expected,
    );
    expect(state.hasHydrated).toBe(true);
    // Start-up ends by writing the reconciled state back, in the version-1 envelope.
    expect(storedRecord()).toEqual({ state: expected, version: 1 });
  });

  it("starts signed out and hydrated at once when the record is not JSON", async () => {
    vi.useFakeTimers();
    const { useAuthStore, waitForAuthStoreHydration } = await startWith("{not json");
    expect(useAuthStore.getState()).toMatchObject({ ...signedOut, hasHydrated: true });
    const resolved = vi.fn();
    void waitForAuthStoreHydration().then(resolved);
    await vi.advanceTimersByTimeAsync(0);
    expect(resolved).toHaveBeenCalled();
  });

  it("starts signed out without a record, and start-up writes the signed-out record", async () => {
    const { useAuthStore } = await startWith(null);
    expect(useAuthStore.getState()).toMatchObject({ ...signedOut, hasHydrated: true });
    expect(storedRecord()).toEqual({ state: signedOut, version: 1 });
  });
});

describe("session actions and persistence", () => {
  beforeEach(() => localStorage.clear());

  it("writes the token and the whole producer at sign-in and restores them on restart", async () => {
    const first = await startWith(null);
    first.useAuthStore.getState().setSession("tok-9", producer);
    expect(storedRecord()).toEqual({ state: { authToken: "tok-9", producer, isAuthenticated: true }, version: 1 });

    vi.resetModules();
    const second = await import("./session");
    expect(second.getProducerAuthToken()).toBe("tok-9");
    expect(second.useAuthStore.getState().producer).toEqual(producer);
  });

  it("clearing the session writes the signed-out state, never removes the record", async () => {
    const { useAuthStore, clearProducerAuthSession } = await startWith(null);
    useAuthStore.getState().setSession("tok", producer);
    clearProducerAuthSession();
    expect(useAuthStore.getState()).toMatchObject(signedOut);
    expect(storedRecord()).toEqual({ state: signedOut, version: 1 });
  });

  it("setProducer replaces only the producer", async () => {
    const { useAuthStore } = await startWith(null);
    useAuthStore.getState().setSession("tok", producer);
    useAuthStore.getState().setProducer({ fullName: "New Name" });
    expect(useAuthStore.getState()).toMatchObject({
      authToken: "tok",
      isAuthenticated: true,
      producer: { fullName: "New Name" },
    });
  });

  it("marking an already hydrated store again rewrites nothing", async () => {
    const { markAuthStoreHydrated } = await startWith(null);
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    markAuthStoreHydrated();
    expect(setItem).not.toHaveBeenCalled();
  });

  it("waiting after hydration resolves at once, for every waiter", async () => {
    const { waitForAuthStoreHydration } = await startWith(null);
    await expect(Promise.all([waitForAuthStoreHydration(), waitForAuthStoreHydration()])).resolves.toEqual([
      undefined,
      undefined,
    ]);
  });
});

describe("waiting for a slow hydration", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.doUnmock("./storage");
  });

  // A store whose read reports back late (or never) stands for storage that is
  // not synchronous; the gate must not wait longer than it has to.
  async function startWithSlowStorage(delayMs: number | null) {
    localStorage.clear();
    vi.resetModules();
    vi.doMock("./storage", () => ({
      persistedRecordStorage: {
        getItem: () =>
          new Promise<string | null>((resolve) => {
            if (delayMs !== null) setTimeout(() => resolve(null), delayMs);
          }),
        setItem: () => undefined,
        removeItem: () => undefined,
      },
    }));
    return import("./session");
  }

  it.each([
    { delayMs: 50, expectedAt: 50 },
    { delayMs: null, expectedAt: 2000 },
  ])("resolves at $expectedAt ms when the read reports after $delayMs ms", async ({ delayMs, expectedAt }) => {
    vi.useFakeTimers();
    const { useAuthStore, waitForAuthStoreHydration } = await startWithSlowStorage(delayMs);
    expect(useAuthStore.getState().hasHydrated).toBe(false);
    const resolved = vi.fn();
    void waitForAuthStoreHydration().then(resolved);
    await vi.advanceTimersByTimeAsync(expectedAt - 1);
    expect(resolved).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(resolved).toHaveBeenCalled();
    expect(useAuthStore.getState().hasHydrated).toBe(true);
  });
});
