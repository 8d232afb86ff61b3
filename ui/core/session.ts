import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";
import { invokeCommand } from "./bridge";
import type { Producer } from "./records";
import { persistedRecordStorage } from "./storage";

// The signed-in producer's session for the whole UI. It is restored from the
// persisted record while the store is created (the storage is synchronous),
// and `hasHydrated` tells the route guards when they may decide.

export const AUTH_STORAGE_KEY = "zorv-transfer:auth";
export const AUTH_STORAGE_VERSION = 1;
export const HYDRATION_WAIT_TIMEOUT_MS = 2000;

export interface PersistedAuthState {
  authToken: string | null;
  producer: Producer | null;
  isAuthenticated: boolean;
}

export interface AuthState extends PersistedAuthState {
  hasHydrated: boolean;
  setSession(token: string, producer: Producer | null): void;
  setProducer(producer: Producer | null): void;
  getAuthToken(): string | null;
  logout(): void;
  markHydrated(): void;
}

const signedOut: PersistedAuthState = { authToken: null, producer: null, isAuthenticated: false };

/**
 * Keeps `isAuthenticated` consistent with the token: a token alone means
 * signed in, and anything without a token is signed out completely.
 */
export function reconcileAuthState(state: PersistedAuthState): PersistedAuthState {
  const hasToken = typeof state.authToken === "string" && state.authToken !== "";
  if (hasToken && !state.isAuthenticated) return { ...state, isAuthenticated: true };
  if (!hasToken && (state.isAuthenticated || state.producer !== null)) return signedOut;
  return state;
}

/** Takes the three persisted members from whatever was stored, member by member. */
function mergeStoredState(stored: unknown, current: AuthState): AuthState {
  const merged: PersistedAuthState = {
    authToken: current.authToken,
    producer: current.producer,
    isAuthenticated: current.isAuthenticated,
  };
  if (stored !== null && typeof stored === "object" && !Array.isArray(stored)) {
    const record = stored as Record<string, unknown>;
    // A member of the wrong type cannot be trusted; it counts as a missing
    // token, producer or flag and reconciliation signs the session out.
    if ("authToken" in record) merged.authToken = typeof record.authToken === "string" ? record.authToken : null;
    if ("producer" in record) merged.producer = isObject(record.producer) ? (record.producer as Producer) : null;
    if ("isAuthenticated" in record) merged.isAuthenticated = record.isAuthenticated === true;
  }
  return { ...current, ...reconcileAuthState(merged) };
}

function isObject(value: unknown): boolean {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** What the desktop host tells the page about the system's secret store at start-up. */
interface HostSecretStore {
  secretStore?: unknown;
  storedAuthToken?: unknown;
}

function nonEmptyToken(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function isPromiseLike<T>(value: unknown): value is PromiseLike<T> {
  return value !== null && typeof value === "object" && typeof (value as { then?: unknown }).then === "function";
}

/**
 * The persisted record of the session. Where the desktop host offers the
 * system's secret store, the bearer token lives there and the record keeps
 * everything else, so the token is never written to the page's storage on
 * disk. The host reads the store before the page starts and hands the token
 * over with its bridge, which keeps hydration synchronous. The record's
 * `isAuthenticated` says whether that token belongs to a session at all: a
 * token left in the store by a sign-out whose clearing did not get through
 * must not sign anyone in again.
 *
 * Without a store (a plain browser, the devhost, a desktop without the
 * service, or a store that failed to take the token) the token stays in the
 * record, as it always did.
 */
export function createAuthRecordStorage(): PersistStorage<PersistedAuthState> {
  let mode: "record" | "secret-store" | undefined;
  // The token the store holds, or will hold once the queued calls are done.
  let wantedStoreToken: string | null = null;
  // A token still written in the clear by an earlier run: it stays in the
  // record until the store has taken it, so a failing store cannot lose it.
  let tokenOnDisk: string | null = null;
  let lastWrite: { name: string; value: StorageValue<PersistedAuthState> } | null = null;
  // The store's calls run one after another, so a sign-out right after a
  // sign-in cannot overtake it.
  let pending: Promise<unknown> = Promise.resolve();

  const currentMode = () => {
    if (mode === undefined) {
      const host = (typeof window !== "undefined" ? window.__ZORV_BRIDGE__ : undefined) as HostSecretStore | undefined;
      mode = host?.secretStore === true ? "secret-store" : "record";
      if (mode === "secret-store") wantedStoreToken = nonEmptyToken(host?.storedAuthToken);
    }
    return mode;
  };

  const writeRecord = (name: string, value: StorageValue<PersistedAuthState>) => {
    let state = value.state;
    const token = nonEmptyToken(state.authToken);
    if (currentMode() === "secret-store" && token !== null && token !== tokenOnDisk) {
      state = { ...state, authToken: null };
    }
    persistedRecordStorage.setItem(name, JSON.stringify({ ...value, state }));
  };

  const rewriteLastRecord = () => {
    if (lastWrite) writeRecord(lastWrite.name, lastWrite.value);
  };

  const queue = (call: () => Promise<unknown>) => {
    pending = pending.then(call, call);
  };

  const followInStore = (state: PersistedAuthState) => {
    if (currentMode() !== "secret-store") return;
    const token = nonEmptyToken(state.authToken);
    if (token === wantedStoreToken) return;
    wantedStoreToken = token;
    if (token === null) {
      queue(() =>
        invokeCommand("host_secret_clear").catch((reason: unknown) => {
          // The record already says signed out, so a token left behind in the
          // store is ignored at the next start and cleared again then.
          console.warn("[session] the secret store did not clear the token:", reason);
        }),
      );
      return;
    }
    queue(() =>
      invokeCommand("host_secret_set", { token }).then(
        () => {
          if (tokenOnDisk === token) tokenOnDisk = null;
          rewriteLastRecord();
        },
        (reason: unknown) => {
          // A store that cannot take the token is no store for this run: the
          // record keeps the token, so the session still survives a restart.
          console.warn("[session] the secret store did not take the token; it stays in the record:", reason);
          mode = "record";
          rewriteLastRecord();
        },
      ),
    );
  };

  const withStoredToken = (value: StorageValue<PersistedAuthState> | null) => {
    if (currentMode() !== "secret-store" || value === null || !isObject(value.state)) return value;
    const state = value.state as unknown as Record<string, unknown>;
    const recordToken = nonEmptyToken(state.authToken);
    if (recordToken !== null) {
      tokenOnDisk = recordToken === wantedStoreToken ? null : recordToken;
      return value;
    }
    if (state.isAuthenticated === true && wantedStoreToken !== null) {
      return { ...value, state: { ...value.state, authToken: wantedStoreToken } };
    }
    return value;
  };

  return {
    getItem(name) {
      const parse = (text: string | null) =>
        withStoredToken(text === null ? null : (JSON.parse(text) as StorageValue<PersistedAuthState>));
      const text = persistedRecordStorage.getItem(name);
      return isPromiseLike<string | null>(text) ? text.then(parse) : parse(text);
    },
    setItem(name, value) {
      lastWrite = { name, value };
      writeRecord(name, value);
      followInStore(value.state);
    },
    removeItem(name) {
      persistedRecordStorage.removeItem(name);
    },
  };
}

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => ({
      ...signedOut,
      hasHydrated: false,
      setSession: (token, producer) => set({ authToken: token, producer, isAuthenticated: true }),
      setProducer: (producer) => set({ producer }),
      getAuthToken: () => get().authToken,
      logout: () => set({ ...signedOut }),
      markHydrated: () => {
        if (!get().hasHydrated) set({ hasHydrated: true });
      },
    }),
    {
      name: AUTH_STORAGE_KEY,
      version: AUTH_STORAGE_VERSION,
      storage: createAuthRecordStorage(),
      partialize: (state): PersistedAuthState => ({
        authToken: state.authToken,
        producer: state.producer,
        isAuthenticated: state.isAuthenticated,
      }),
      // There is no migration: a record of another version is dropped and the
      // signed-out state is written over it.
      migrate: () => ({}) as PersistedAuthState,
      merge: (stored, current) => mergeStoredState(stored, current),
      // Hydration is started by hand right after the store exists, so that the
      // failure path below can use the finished store.
      skipHydration: true,
      onRehydrateStorage: () => (_state, error) => {
        if (error !== undefined) {
          // An unreadable or undecodable record: start signed out, and the
          // store never reports hydration itself, so mark it here.
          useAuthStore.getState().logout();
        }
        markAuthStoreHydrated();
      },
    },
  ),
);

void useAuthStore.persist.rehydrate();
// Any later report of a finished read (a rehydration started elsewhere) opens
// the gate as well.
useAuthStore.persist.onFinishHydration(() => markAuthStoreHydrated());

export function getProducerAuthToken(): string | null {
  return useAuthStore.getState().getAuthToken();
}

export function clearProducerAuthSession(): void {
  useAuthStore.getState().logout();
}

export function markAuthStoreHydrated(): void {
  useAuthStore.getState().markHydrated();
}

/**
 * Resolves once the persisted session has been read, or after 2000 ms as a
 * fallback for a read that never reports back; never rejects.
 */
export function waitForAuthStoreHydration(): Promise<void> {
  return new Promise<void>((resolve) => {
    if (useAuthStore.getState().hasHydrated || useAuthStore.persist.hasHydrated()) {
      markAuthStoreHydrated();
      resolve();
      return;
    }
    const finish = () => {
      clearTimeout(timer);
      stopFinishListener();
      stopStateListener();
      markAuthStoreHydrated();
      resolve();
    };
    const timer = setTimeout(finish, HYDRATION_WAIT_TIMEOUT_MS);
    const stopFinishListener = useAuthStore.persist.onFinishHydration(finish);
    const stopStateListener = useAuthStore.subscribe((state) => {
      if (state.hasHydrated) finish();
    });
  });
}
