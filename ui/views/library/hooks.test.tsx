import { QueryClientProvider } from "@tanstack/react-query";
import { renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FilmUploadQueueJob } from "../../core/records";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { installFakeBridge, removeFakeBridge } from "../../pipeline/testing/fakeBridge";
import {
  createFastQueryClient,
  makeAsset,
  makeJob,
  resetLibraryStores,
  servePortal,
  signIn,
} from "../../test/libraryViews";
import { usePortalServer } from "../../test/portal";
import { nextMonotonicProgress, useFilmLibraryThumbnailSrc, useLocalCloudUpload } from "./hooks";
import { FILM_LIBRARY_PLACEHOLDER_THUMBNAIL } from "./rules";

usePortalServer();

beforeEach(() => {
  resetLibraryStores();
  signIn();
});
afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe("monotonic progress", () => {
  it("never falls within one job and stage, and starts afresh on a new stage or job", () => {
    const steps: Array<[Partial<FilmUploadQueueJob> | null, number | null, number]> = [
      [{ id: "a", pipelineStage: "uploading", progressPercent: 40 }, null, 40],
      [{ id: "a", pipelineStage: "uploading", progressPercent: 35 }, null, 40],
      [{ id: "a", pipelineStage: "uploading", progressPercent: 50 }, null, 50],
      [{ id: "a", pipelineStage: "verifying", progressPercent: 96 }, null, 96],
      [{ id: "b", pipelineStage: "verifying", progressPercent: 12 }, null, 12],
      [{ id: "b", pipelineStage: "verifying", progressPercent: 140 }, null, 100],
      [{ id: "b", pipelineStage: "verifying" }, 99, 99],
      [{ id: "b", pipelineStage: "verifying", progressPercent: 5 }, null, 5],
      [null, null, 0],
    ];
    let memory = null;
    for (const [job, fixed, shown] of steps) {
      const next = nextMonotonicProgress(memory, job as FilmUploadQueueJob | null, fixed);
      expect(next.value).toBe(shown);
      memory = next.memory;
    }
  });
});

function wrapper({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={createFastQueryClient()}>{children}</QueryClientProvider>;
}

describe("delivery presentation", () => {
  it("shows the stage text, the percentage and the time since the job started, ticking every second", async () => {
    installFakeBridge();
    const now = Date.parse("2025-06-01T12:00:00Z");
    // Only the clock is fake; the one-second ticker runs for real.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(now);
    const asset = makeAsset({ status: "uploading", s3Key: null, uploadCompletedAt: null });
    servePortal({
      assets: [asset],
      jobs: [
        makeJob({
          assetId: asset.id!,
          pipelineStage: "compressing",
          progressPercent: 33,
          startedAt: new Date(now - 607000).toISOString(),
        }),
      ],
    });
    const { result } = renderHook(() => useLocalCloudUpload(asset), { wrapper });
    await waitFor(() => expect(result.current.showPipelineProgress).toBe(true));
    expect(result.current).toMatchObject({
      storageType: "local",
      etaLabel: "Optimizing… 33%",
      progressPercent: 33,
      showWorkProgress: true,
      elapsedLabel: "10m 07s",
    });
    vi.setSystemTime(now + 2000);
    await waitFor(() => expect(result.current.elapsedLabel).toBe("10m 09s"), { timeout: 2500 });
  });

  it.each([
    ["a paused job", { pipelineStage: "paused" as const }, {}],
    ["a failed film", { pipelineStage: "uploading" as const }, { status: "failed" }],
    ["a portal master", { pipelineStage: "uploading" as const }, { catalogSource: "portal" }],
  ])("shows no progress for %s", async (_name, jobPart, assetPart) => {
    installFakeBridge();
    const asset = makeAsset({ status: "uploading", s3Key: null, uploadCompletedAt: null, ...assetPart });
    const requests = servePortal({ assets: [asset], jobs: [makeJob({ assetId: asset.id!, ...jobPart })] });
    const { result } = renderHook(() => useLocalCloudUpload(asset), { wrapper });
    await waitFor(() => expect(result.current.queueJob).not.toBeNull());
    expect(requests.queue).toBe(1);
    expect(result.current).toMatchObject({
      showPipelineProgress: false,
      etaLabel: "",
      progressPercent: 0,
      elapsedLabel: "",
    });
  });

  it("does not ask for the queue outside the desktop app", async () => {
    const asset = makeAsset({ status: "uploading", s3Key: null });
    const requests = servePortal({ assets: [asset], jobs: [makeJob({ assetId: asset.id! })] });
    const { result } = renderHook(() => useLocalCloudUpload(asset), { wrapper });
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(requests.queue).toBe(0);
    expect(result.current.showPipelineProgress).toBe(false);
  });
});

describe("thumbnail source", () => {
  function keepPoster(assetId: string, posterPath: string) {
    const store = useLocalQueueFilesStore.getState();
    store.registerPending(`l-${assetId}`, "/films/source.mov", "source.mov");
    store.bindServerJob(`l-${assetId}`, `j-${assetId}`, assetId);
    store.setPosterPath(`j-${assetId}`, posterPath);
  }

  it("prefers the portal's poster and never reads the local one then", async () => {
    const bridge = installFakeBridge();
    const asset = makeAsset({ posterUrl: "http://cdn/poster.jpg" });
    keepPoster(asset.id!, "/tmp/zorvupload-encode/p1.jpg");
    const { result } = renderHook(() => useFilmLibraryThumbnailSrc(asset));
    expect(result.current).toBe("http://cdn/poster.jpg");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(bridge.calls).toHaveLength(0);
  });

  it("reads the local poster inside the desktop app, keeping the placeholder until and unless it answers", async () => {
    const bridge = installFakeBridge();
    bridge.handle("media_read_file_as_data_url", ({ path }) => {
      if (path === "/tmp/zorvupload-encode/empty.jpg") throw "File is empty";
      return `data:image/jpeg;base64,${btoa(String(path))}`;
    });
    const good = makeAsset({ posterUrl: null });
    keepPoster(good.id!, "/tmp/zorvupload-encode/good.jpg");
    const first = renderHook(() => useFilmLibraryThumbnailSrc(good));
    expect(first.result.current).toBe(FILM_LIBRARY_PLACEHOLDER_THUMBNAIL);
    await waitFor(() =>
      expect(first.result.current).toBe(`data:image/jpeg;base64,${btoa("/tmp/zorvupload-encode/good.jpg")}`),
    );

    const empty = makeAsset({ posterUrl: null });
    keepPoster(empty.id!, "/tmp/zorvupload-encode/empty.jpg");
    const second = renderHook(() => useFilmLibraryThumbnailSrc(empty));
    await waitFor(() =>
      expect(bridge.calls.filter((call) => call.args.path === "/tmp/zorvupload-encode/empty.jpg")).toHaveLength(1),
    );
    expect(second.result.current).toBe(FILM_LIBRARY_PLACEHOLDER_THUMBNAIL);
  });

  it("shows the placeholder outside the desktop app", () => {
    const asset = makeAsset({ posterUrl: null });
    keepPoster(asset.id!, "/tmp/zorvupload-encode/p2.jpg");
    const { result } = renderHook(() => useFilmLibraryThumbnailSrc(asset));
    expect(result.current).toBe(FILM_LIBRARY_PLACEHOLDER_THUMBNAIL);
  });
});
