import type { StateStorage } from "zustand/middleware";

// Every persisted record of the UI is read and written through this adapter,
// so the place where a record lives (the webview's local storage) can be
// changed in one spot. The session's token may live in the system's secret
// store instead; the session module takes it out of its record before the
// record gets here. Reads and writes are synchronous: start-up relies on that
// to restore the session before the first screen is chosen.

function localStore(): Storage {
  // Touching window.localStorage itself can throw (storage disabled by policy);
  // callers treat that like an unreadable record.
  return window.localStorage;
}

export const persistedRecordStorage: StateStorage = {
  getItem(key: string): string | null {
    return localStore().getItem(key);
  },
  setItem(key: string, value: string): void {
    localStore().setItem(key, value);
  },
  removeItem(key: string): void {
    localStore().removeItem(key);
  },
};
