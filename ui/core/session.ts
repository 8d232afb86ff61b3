import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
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
      storage: createJSONStorage(() => persistedRecordStorage),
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
