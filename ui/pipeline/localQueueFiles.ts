import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { persistedRecordStorage } from "../core/storage";

// Which local files on this device belong to which queued film. The worker
// needs it to find a job's source and master; the views need it to show a
// local poster and play a local master. It survives restarts, so a delivery
// interrupted by closing the application can be taken up again.

export const STORAGE_KEY = "zorv-transfer:local-queue-files";
export const LOCAL_QUEUE_FILES_STORAGE_VERSION = 0;

export interface LocalQueueFileEntry {
  clientLocalId: string;
  jobId: string | null;
  assetId: string | null;
  sourcePath: string;
  originalFilename: string;
  outputPath?: string;
  posterPath?: string;
}

export interface LocalQueueFilesState {
  byClientLocalId: Record<string, LocalQueueFileEntry>;
  registerPending(clientLocalId: string, sourcePath: string, originalFilename: string): void;
  bindServerJob(clientLocalId: string, jobId: string, assetId: string): void;
  setOutputPath(jobId: string, path: string): void;
  setPosterPath(jobId: string, path: string): void;
  getByJobId(jobId: string): LocalQueueFileEntry | null;
  getByAssetId(assetId: string): LocalQueueFileEntry | null;
  getByClientLocalId(clientLocalId: string): LocalQueueFileEntry | null;
  removeByJobId(jobId: string): void;
  removeByAssetId(assetId: string): void;
}

type EntryMap = Record<string, LocalQueueFileEntry>;

function firstKeyWhere(map: EntryMap, test: (entry: LocalQueueFileEntry) => boolean): string | null {
  for (const [key, entry] of Object.entries(map)) {
    if (test(entry)) return key;
  }
  return null;
}

function withEntry(map: EntryMap, key: string, change: Partial<LocalQueueFileEntry>): EntryMap {
  const entry = map[key];
  if (!entry) return map;
  return { ...map, [key]: { ...entry, ...change } };
}

function without(map: EntryMap, key: string | null): EntryMap {
  if (key === null) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

function isEntryMap(value: unknown): value is EntryMap {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export const useLocalQueueFilesStore = create<LocalQueueFilesState>()(
  persist(
    (set, get) => ({
      byClientLocalId: {},
      registerPending: (clientLocalId, sourcePath, originalFilename) =>
        set((state) => ({
          byClientLocalId: {
            ...state.byClientLocalId,
            [clientLocalId]: { clientLocalId, jobId: null, assetId: null, sourcePath, originalFilename },
          },
        })),
      bindServerJob: (clientLocalId, jobId, assetId) => {
        if (!get().byClientLocalId[clientLocalId]) return;
        set((state) => ({ byClientLocalId: withEntry(state.byClientLocalId, clientLocalId, { jobId, assetId }) }));
      },
      setOutputPath: (jobId, path) => {
        const key = firstKeyWhere(get().byClientLocalId, (entry) => entry.jobId === jobId);
        if (key === null) return;
        set((state) => ({ byClientLocalId: withEntry(state.byClientLocalId, key, { outputPath: path }) }));
      },
      setPosterPath: (jobId, path) => {
        const key = firstKeyWhere(get().byClientLocalId, (entry) => entry.jobId === jobId);
        if (key === null) return;
        set((state) => ({ byClientLocalId: withEntry(state.byClientLocalId, key, { posterPath: path }) }));
      },
      getByJobId: (jobId) => {
        const map = get().byClientLocalId;
        const key = firstKeyWhere(map, (entry) => entry.jobId === jobId);
        return key === null ? null : (map[key] ?? null);
      },
      getByAssetId: (assetId) => {
        const map = get().byClientLocalId;
        const key = firstKeyWhere(map, (entry) => entry.assetId === assetId);
        return key === null ? null : (map[key] ?? null);
      },
      getByClientLocalId: (clientLocalId) => get().byClientLocalId[clientLocalId] ?? null,
      removeByJobId: (jobId) => {
        const key = firstKeyWhere(get().byClientLocalId, (entry) => entry.jobId === jobId);
        if (key === null) return;
        set((state) => ({ byClientLocalId: without(state.byClientLocalId, key) }));
      },
      removeByAssetId: (assetId) => {
        const key = firstKeyWhere(get().byClientLocalId, (entry) => entry.assetId === assetId);
        if (key === null) return;
        set((state) => ({ byClientLocalId: without(state.byClientLocalId, key) }));
      },
    }),
    {
      name: STORAGE_KEY,
      version: LOCAL_QUEUE_FILES_STORAGE_VERSION,
      storage: createJSONStorage(() => persistedRecordStorage),
      partialize: (state) => ({ byClientLocalId: state.byClientLocalId }),
      // A record of another version is not understood: start with an empty map.
      migrate: () => ({ byClientLocalId: {} }),
      merge: (stored, current) => {
        const map = isEntryMap(stored) ? (stored as { byClientLocalId?: unknown }).byClientLocalId : undefined;
        return { ...current, byClientLocalId: isEntryMap(map) ? map : {} };
      },
      // An undecodable record leaves the empty initial map in place.
      onRehydrateStorage: () => (_state, error) => {
        if (error !== undefined) useLocalQueueFilesStore.setState({ byClientLocalId: {} });
      },
    },
  ),
);
