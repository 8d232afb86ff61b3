import type { FilmLibraryListParams } from "./records";

// The bearer token is part of every key whose data belongs to one session, so
// a new session never sees what the previous one fetched.

export const producerQueryKeys = {
  all: ["producer"] as const,
  auth: () => ["producer", "auth"] as const,
  me: () => ["producer", "auth", "me"] as const,
};

export const filmLibraryQueryKeys = {
  all: ["film-library"] as const,
  list: (params: FilmLibraryListParams | null | undefined, token: string | null | undefined) =>
    ["film-library", "list", params ?? {}, token ?? ""] as const,
  detail: (assetId: string, token: string | null | undefined) =>
    ["film-library", "detail", assetId, token ?? ""] as const,
  queue: (token: string | null | undefined) => ["film-library", "queue", token ?? ""] as const,
};
