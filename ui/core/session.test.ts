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

describe("the token in the desktop host's secret store", () => {
  // A fake host bridge that offers the secret store. Each call to the store is
  // answered by the test (resolve or reject), so the order of the calls and the
  // record between them can be checked.
  interface StoreCall {
    name: string;
    args: Record<string, unknown> | undefined;
    resolve(): void;
    reject(reason: string): void;
  }

  let calls: StoreCall[];

  function installHost(options: { secretStore: boolean; storedAuthToken: string | null }) {
    calls = [];
    window.__ZORV_BRIDGE__ = {
      invoke: (name, args) =>
        new Promise((resolve, reject) => {
          calls.push({ name, args, resolve: () => resolve(null), reject });
        }),
      listen: async () => () => undefined,
      convertFileSrc: (path) => path,
      ...options,
    } as NonNullable<typeof window.__ZORV_BRIDGE__>;
  }

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const callNames = () =>
    calls.map((call) => (call.name === "host_secret_set" ? `set ${String(call.args?.token)}` : "clear"));
  const sessionOf = (state: { authToken: string | null; producer: unknown; isAuthenticated: boolean }) => ({
    authToken: state.authToken,
    producer: state.producer,
    isAuthenticated: state.isAuthenticated,
  });

  afterEach(() => {
    delete window.__ZORV_BRIDGE__;
    vi.restoreAllMocks();
  });

  it.each([
    {
      name: "a session marked in the record takes the host's token",
      stored: { state: { authToken: null, producer, isAuthenticated: true }, version: 1 },
      hostToken: "s1",
      expected: { authToken: "s1", producer, isAuthenticated: true },
      record: { authToken: null, producer, isAuthenticated: true },
      storeCalls: [],
    },
    {
      name: "a token left in the store after a sign-out signs nobody in, and is cleared",
      stored: { state: signedOut, version: 1 },
      hostToken: "left-over",
      expected: signedOut,
      record: signedOut,
      storeCalls: ["clear"],
    },
    {
      name: "a record of another version drops the stored token too",
      stored: { state: { authToken: null, producer, isAuthenticated: true }, version: 2 },
      hostToken: "s2",
      expected: signedOut,
      record: signedOut,
      storeCalls: ["clear"],
    },
    {
      name: "a marked session whose token the store lost starts signed out",
      stored: { state: { authToken: null, producer, isAuthenticated: true }, version: 1 },
      hostToken: null,
      expected: signedOut,
      record: signedOut,
      storeCalls: [],
    },
    {
      name: "a token in the clear from an earlier run moves into the store",
      stored: { state: { authToken: "c1", producer, isAuthenticated: true }, version: 1 },
      hostToken: null,
      expected: { authToken: "c1", producer, isAuthenticated: true },
      // It stays in the record until the store has answered (see below).
      record: { authToken: "c1", producer, isAuthenticated: true },
      storeCalls: ["set c1"],
    },
    {
      name: "a token in the clear that the store already holds is only dropped from the record",
      stored: { state: { authToken: "c2", producer, isAuthenticated: true }, version: 1 },
      hostToken: "c2",
      expected: { authToken: "c2", producer, isAuthenticated: true },
      record: { authToken: null, producer, isAuthenticated: true },
      storeCalls: [],
    },
  ])("$name", async ({ stored, hostToken, expected, record, storeCalls }) => {
    installHost({ secretStore: true, storedAuthToken: hostToken });
    const { useAuthStore } = await startWith(JSON.stringify(stored));
    expect(sessionOf(useAuthStore.getState())).toEqual(expected);
    expect(useAuthStore.getState().hasHydrated).toBe(true);
    expect(storedRecord()).toEqual({ state: record, version: 1 });
    expect(callNames()).toEqual(storeCalls);
  });

  it("the moved token leaves the record only once the store has taken it, and stays when it fails", async () => {
    const stored = { state: { authToken: "c1", producer, isAuthenticated: true }, version: 1 };
    for (const [answer, record] of [
      ["resolve", { authToken: null, producer, isAuthenticated: true }],
      ["reject", { authToken: "c1", producer, isAuthenticated: true }],
    ] as const) {
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      installHost({ secretStore: true, storedAuthToken: null });
      await startWith(JSON.stringify(stored));
      if (answer === "resolve") calls[0]!.resolve();
      else calls[0]!.reject("no keyring");
      await settle();
      expect(storedRecord(), answer).toEqual({ state: record, version: 1 });
    }
  });

  it("sign-in keeps the token out of the record; sign-out and 401 clear the store, in order", async () => {
    installHost({ secretStore: true, storedAuthToken: null });
    const { useAuthStore, clearProducerAuthSession } = await startWith(null);
    const written = vi.spyOn(Storage.prototype, "setItem");

    useAuthStore.getState().setSession("tok-a", producer);
    clearProducerAuthSession();
    useAuthStore.getState().setSession("tok-b", producer);
    // The token never reached the page's storage, not even for a moment.
    expect(written.mock.calls.map(([, value]) => value).join("\n")).not.toContain("tok-");
    expect(storedRecord()).toEqual({ state: { authToken: null, producer, isAuthenticated: true }, version: 1 });

    // One call at a time: the clear waits for the first set to be answered.
    await settle();
    expect(callNames()).toEqual(["set tok-a"]);
    calls[0]!.resolve();
    await settle();
    expect(callNames()).toEqual(["set tok-a", "clear"]);
    calls[1]!.resolve();
    await settle();
    calls[2]!.resolve();
    await settle();
    expect(callNames()).toEqual(["set tok-a", "clear", "set tok-b"]);
    expect(storedRecord()).toEqual({ state: { authToken: null, producer, isAuthenticated: true }, version: 1 });

    // What the host hands over on the next start restores the session.
    installHost({ secretStore: true, storedAuthToken: "tok-b" });
    vi.resetModules();
    const next = await import("./session");
    expect(sessionOf(next.useAuthStore.getState())).toEqual({ authToken: "tok-b", producer, isAuthenticated: true });
  });

  it("a store that refuses the token at sign-in leaves it in the record, as without a store", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    installHost({ secretStore: true, storedAuthToken: null });
    const { useAuthStore } = await startWith(null);
    useAuthStore.getState().setSession("tok-c", producer);
    await settle();
    calls[0]!.reject("Secret store failed: cancelled");
    await settle();
    expect(storedRecord()).toEqual({ state: { authToken: "tok-c", producer, isAuthenticated: true }, version: 1 });
  });

  it("a host without a secret store keeps the token in the record and never calls the store", async () => {
    installHost({ secretStore: false, storedAuthToken: null });
    const { useAuthStore, clearProducerAuthSession } = await startWith(null);
    useAuthStore.getState().setSession("tok-d", producer);
    expect(storedRecord()).toEqual({ state: { authToken: "tok-d", producer, isAuthenticated: true }, version: 1 });
    clearProducerAuthSession();
    await settle();
    expect(storedRecord()).toEqual({ state: signedOut, version: 1 });
    expect(calls).toEqual([]);
  });
});
