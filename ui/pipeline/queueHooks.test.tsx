import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import type { FilmUploadQueueJob } from "../core/records";
import { useAuthStore } from "../core/session";
import { useLocalQueueFilesStore } from "./localQueueFiles";
import { notifyFilmUploadQueueWorker, subscribeFilmUploadQueueWorker } from "./queueBus";
import {
  useCancelFilmUploadQueueJob,
  useDeleteFilmLibraryAsset,
  useEnqueueFilmUpload,
  useFilmUploadQueue,
} from "./queueQueries";
import { installFakeBridge, removeFakeBridge } from "./testing/fakeBridge";
import { installFakePortal, reply, type FakePortal } from "./testing/fakePortal";
import { FilmUploadQueueWorkerBridge } from "./useFilmUploadQueueWorker";

let portal: FakePortal;
let client: QueryClient;
let published: string[][];
let stopListening: () => void;

const wrapper = ({ children }: { children: ReactNode }) => (
  <QueryClientProvider client={client}>{children}</QueryClientProvider>
);
const job = (id: string, extra: Partial<FilmUploadQueueJob> = {}) =>
  ({ id, assetId: `asset-${id}`, pipelineStage: "queued", queuePosition: 0, ...extra }) as FilmUploadQueueJob;

beforeEach(() => {
  portal = installFakePortal();
  client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  useAuthStore.getState().setSession("token-1", { email: "p@zorv.test" });
  published = [];
  stopListening = subscribeFilmUploadQueueWorker((items) => published.push(items.map((item) => item.id)));
});

afterEach(() => {
  stopListening();
  client.clear();
  useAuthStore.getState().logout();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

describe("queue mutations", () => {
  it("enqueues, marks the queue, library and asset stale, then fetches and publishes the queue", async () => {
    portal.on("POST", "/queue", () => ({ job: job("j1"), asset: { id: "asset-j1" } }));
    portal.on("GET", "/queue", () => ({ items: [job("j1")] }));
    client.setQueryData(filmLibraryQueryKeys.detail("asset-j1", "token-1"), { asset: { id: "asset-j1" } });
    client.setQueryData(filmLibraryQueryKeys.list({}, "token-1"), { items: [] });

    const { result } = renderHook(() => useEnqueueFilmUpload(), { wrapper });
    await act(() =>
      result.current.mutateAsync({ title: "Harbor", notes: null, originalFilename: "harbor.mov", clientLocalId: "c1" }),
    );

    expect(portal.requests[0]?.body).toEqual({
      title: "Harbor",
      notes: null,
      originalFilename: "harbor.mov",
      clientLocalId: "c1",
    });
    expect(client.getQueryState(filmLibraryQueryKeys.detail("asset-j1", "token-1"))?.isInvalidated).toBe(true);
    expect(client.getQueryState(filmLibraryQueryKeys.list({}, "token-1"))?.isInvalidated).toBe(true);
    expect(client.getQueryData(filmLibraryQueryKeys.queue("token-1"))).toEqual({ items: [job("j1")] });
    expect(published).toEqual([["j1"]]);
  });

  it("ignores a failed follow-up fetch after a cancel", async () => {
    portal.on("POST", "/queue/j1/cancel", () => ({ job: job("j1", { pipelineStage: "cancelled" }) }));
    portal.on("GET", "/queue", () => reply(503, { msg: "busy" }));
    const { result } = renderHook(() => useCancelFilmUploadQueueJob(), { wrapper });
    await act(() => result.current.mutateAsync("j1"));
    expect(portal.lines()).toEqual(["POST /queue/j1/cancel", "GET /queue"]);
    expect(published).toEqual([]);
  });

  it("hands a refused delete to its caller unchanged, without touching the queue", async () => {
    portal.on("DELETE", "/asset-1", () => reply(403, { msg: "Not your film" }));
    const { result } = renderHook(() => useDeleteFilmLibraryAsset(), { wrapper });
    await act(async () => {
      await expect(result.current.mutateAsync("asset-1")).rejects.toMatchObject({
        name: "ApiClientError",
        status: 403,
        message: "Not your film",
      });
    });
    expect(portal.lines()).toEqual(["DELETE /asset-1"]);
  });

  it("does not list the queue without a session", async () => {
    useAuthStore.getState().logout();
    const { result } = renderHook(() => useFilmUploadQueue(), { wrapper });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(result.current.fetchStatus).toBe("idle");
    expect(portal.requests).toEqual([]);
  });
});

describe("FilmUploadQueueWorkerBridge", () => {
  it("sweeps once at sign-in, runs this device's job once, and follows the bus until sign-out", async () => {
    const bridge = installFakeBridge();
    bridge.handle("media_probe", (args) => ({ path: args.path, sizeBytes: 100 }));
    bridge.handle("media_put_file_range_to_presigned_url", () => "etag");
    const jobs = [job("mine", { pipelineStage: "uploading" })];
    const store = useLocalQueueFilesStore.getState();
    store.registerPending("c-mine", "", "mine.mov");
    store.bindServerJob("c-mine", "mine", "asset-mine");
    store.setOutputPath("mine", "/tmp/mine.mp4");
    store.setPosterPath("mine", "/tmp/mine.jpg");

    portal.on("GET", "/queue", () => ({ items: jobs.map((item) => ({ ...item })) }));
    portal.on("GET", "/", () => ({ items: [], total: 0 }));
    portal.on("PATCH", "/queue/mine", (request) => Object.assign(jobs[0]!, request.body) && {});
    portal.on("GET", "/asset-mine", () => ({ asset: { posterS3Key: "p.jpg" } }));
    portal.on("POST", "/asset-mine/multipart", () => ({ session: { id: "s1", partSizeBytes: 100, totalParts: 1 } }));
    portal.on("POST", "/multipart/s1/presign", () => ({ parts: [{ partNumber: 1, uploadUrl: "http://s3.test/1" }] }));
    portal.on("POST", /^\/multipart\/s1\/(parts|complete)$/, () => ({}));

    const view = render(<FilmUploadQueueWorkerBridge />, { wrapper });
    await waitFor(() => expect(jobs[0]?.pipelineStage).toBe("completed"));
    await waitFor(() =>
      expect(client.getQueryData(filmLibraryQueryKeys.queue("token-1"))).toMatchObject({
        items: [{ pipelineStage: "completed" }],
      }),
    );
    expect(portal.lines().filter((line) => line === "POST /asset-mine/multipart")).toHaveLength(1);
    expect(portal.lines().filter((line) => line === "GET /")).toHaveLength(1);

    // A published list with a new local job starts a drain at once.
    jobs.push(job("next", { pipelineStage: "uploading", queuePosition: 1 }));
    store.registerPending("c-next", "", "next.mov");
    store.bindServerJob("c-next", "next", "asset-next");
    store.setOutputPath("next", "/tmp/next.mp4");
    store.setPosterPath("next", "/tmp/next.jpg");
    portal.on("PATCH", "/queue/next", (request) => Object.assign(jobs[1]!, request.body) && {});
    portal.on("GET", "/asset-next", () => ({ asset: { posterS3Key: "p.jpg" } }));
    portal.on("POST", "/asset-next/multipart", () => ({ session: { id: "s1", partSizeBytes: 100, totalParts: 1 } }));
    client.setQueryData(filmLibraryQueryKeys.queue("token-1"), { items: jobs.map((item) => ({ ...item })) });
    act(() => notifyFilmUploadQueueWorker(jobs));
    await waitFor(() => expect(jobs[1]?.pipelineStage).toBe("completed"));

    // Signed out, a published list no longer reaches the worker.
    act(() => useAuthStore.getState().logout());
    jobs.push(job("late", { pipelineStage: "uploading", queuePosition: 2 }));
    store.registerPending("c-late", "", "late.mov");
    store.bindServerJob("c-late", "late", "asset-late");
    store.setOutputPath("late", "/tmp/late.mp4");
    const before = portal.requests.length;
    act(() => notifyFilmUploadQueueWorker(jobs));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(portal.requests.length).toBe(before);
    view.unmount();
  });
});
