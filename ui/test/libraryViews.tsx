import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, RouterProvider } from "@tanstack/react-router";
import { render, screen } from "@testing-library/react";
import { http, HttpResponse } from "msw";
import type { FilmLibraryAsset, FilmUploadQueueJob, Producer } from "../core/records";
import { shouldRetryQuery } from "../core/queryClient";
import { markAuthStoreHydrated, useAuthStore } from "../core/session";
import { useLocalQueueFilesStore } from "../pipeline/localQueueFiles";
import { useAttachmentStore } from "../views/detail/attachmentStore";
import { createAppRouter } from "../views/router";
import { PORTAL, portalServer } from "./portal";

// Test support for the library screens: a signed-in session, portal records
// with sensible defaults, and the routed screens rendered without the
// background workers (those have their own tests), so a screen test sees only
// the requests its screen makes.

export const FILM_LIBRARY = `${PORTAL}/api/v3/producer/film-library`;
export const TEST_TOKEN = "test-token";

export function signIn(producer: Producer = { fullName: "Amber River", email: "amber@zorv.test" }): void {
  useAuthStore.getState().setSession(TEST_TOKEN, producer);
  markAuthStoreHydrated();
}

/** Clears every store the library screens read, so each case starts from nothing. */
export function resetLibraryStores(): void {
  useAuthStore.getState().logout();
  useLocalQueueFilesStore.setState({ byClientLocalId: {} });
  useAttachmentStore.setState({ attachment: null, modalOpen: false });
}

let assetCounter = 0;
export function makeAsset(overrides: Partial<FilmLibraryAsset> = {}): FilmLibraryAsset {
  assetCounter += 1;
  return {
    id: `asset-${assetCounter}`,
    title: `Film ${assetCounter}`,
    originalFilename: `film-${assetCounter}.mp4`,
    notes: null,
    status: "ready",
    s3Key: `library/film-${assetCounter}.mp4`,
    uploadCompletedAt: "2025-03-06T10:00:00Z",
    createdAt: "2025-03-05T10:00:00Z",
    posterUrl: null,
    ...overrides,
  };
}

export function makeJob(overrides: Partial<FilmUploadQueueJob> & { assetId: string }): FilmUploadQueueJob {
  return {
    id: `job-${overrides.assetId}`,
    pipelineStage: "uploading",
    queuePosition: 0,
    progressPercent: 0,
    stageLabel: "",
    ...overrides,
  };
}

/** The portal answers the library list and the queue from these arrays, and playback with a made-up address; the counters tell how often each was asked. */
export function servePortal(state: { assets: FilmLibraryAsset[]; jobs?: FilmUploadQueueJob[]; total?: number }) {
  const requests = { list: 0, queue: 0 };
  portalServer.use(
    http.get(FILM_LIBRARY, () => {
      requests.list += 1;
      return HttpResponse.json({ items: state.assets, total: state.total ?? state.assets.length });
    }),
    http.get(`${FILM_LIBRARY}/queue`, () => {
      requests.queue += 1;
      return HttpResponse.json({ items: state.jobs ?? [] });
    }),
    http.get(`${FILM_LIBRARY}/:id/playback`, ({ params }) =>
      HttpResponse.json({ playbackUrl: `http://cloud.test/${String(params.id)}.mp4` }),
    ),
  );
  return requests;
}

/** The cache's own retry rule, without the waits between attempts. */
export function createFastQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: shouldRetryQuery, retryDelay: 0, refetchOnWindowFocus: false },
      mutations: { retry: false },
    },
  });
}

export function renderScreen(path: string, client: QueryClient = createFastQueryClient()) {
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  const view = render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { ...view, router, client, location: () => router.state.location };
}

/** The dashboard's film cards on screen (role queries skip the ones a search hides). */
export const uploadItemCards = () =>
  screen.queryAllByRole("button").filter((element) => element.dataset.slot === "upload-item");
