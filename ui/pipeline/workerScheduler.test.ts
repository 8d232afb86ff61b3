import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { zorvApi } from "../core/api";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import type { FilmLibraryAsset, FilmUploadQueueJob, PipelineStage } from "../core/records";
import { useLocalQueueFilesStore } from "./localQueueFiles";
import { subscribeFilmUploadQueueWorker } from "./queueBus";
import { runS3ReadySweep, sweepReadyLibraryUploads } from "./sweep";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "./testing/fakeBridge";
import { installFakePortal, type FakePortal } from "./testing/fakePortal";
import { ACTIVE_WORKER_TICK_MS, createWorkerScheduler, type WorkerScheduler } from "./workerScheduler";
import { runFilmUploadQueueWorkerTick } from "./workerTick";

// A small queue portal: jobs move as the worker PATCHes them, and the queue
// list shows them as they stand. Each job's master is 150 bytes (2 parts).

const TOKEN = "token-1";
let bridge: FakeBridge;
let portal: FakePortal;
let jobs: FilmUploadQueueJob[];
let client: QueryClient;
let scheduler: WorkerScheduler;
let signedIn: string | null;

const queueGets = () => portal.requests.filter((r) => r.method === "GET" && r.path === "/queue").length;
const stageOf = (id: string) => jobs.find((job) => job.id === id)?.pipelineStage;

function addJob(id: string, pipelineStage: PipelineStage, local: "master" | "source" | "none", queuePosition = 0) {
  jobs.push({ id, assetId: `asset-${id}`, pipelineStage, queuePosition, clientLocalId: `c-${id}`, metadata: {} });
  if (local === "none") return;
  const store = useLocalQueueFilesStore.getState();
  store.registerPending(`c-${id}`, local === "source" ? `/films/${id}.mov` : "", `${id}.mov`);
  store.bindServerJob(`c-${id}`, id, `asset-${id}`);
  if (local === "master") {
    store.setOutputPath(id, `/tmp/${id}.mp4`);
    store.setPosterPath(id, `/tmp/${id}.jpg`);
  }
}

beforeEach(() => {
  jobs = [];
  signedIn = TOKEN;
  useLocalQueueFilesStore.setState({ byClientLocalId: {} });
  bridge = installFakeBridge();
  bridge.handle("media_probe", (args) => ({ path: args.path, sizeBytes: 150 }));
  bridge.handle("media_put_file_range_to_presigned_url", () => "etag");
  portal = installFakePortal();
  portal.on("GET", "/queue", () => ({ items: jobs.map((job) => ({ ...job })) }));
  portal.on("PATCH", /^\/queue\/([^/]+)$/, (request, match) => {
    const job = jobs.find((candidate) => candidate.id === match[1]);
    Object.assign(job ?? {}, request.body);
    return { job };
  });
  portal.on("GET", /^\/asset-[^/]+$/, () => ({ asset: { posterS3Key: "posters/p.jpg" } }));
  portal.on("POST", /^\/([^/]+)\/multipart$/, (_request, match) => ({
    session: { id: `s-${match[1]}`, partSizeBytes: 100, totalParts: 2 },
  }));
  portal.on("POST", /^\/multipart\/[^/]+\/presign$/, (request) => ({
    parts: (request.body as { partNumbers: number[] }).partNumbers.map((n) => ({
      partNumber: n,
      uploadUrl: `http://s3.test/${n}`,
    })),
  }));
  portal.on("POST", /^\/multipart\/[^/]+\/(parts|complete)$/, () => ({}));
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  scheduler = createWorkerScheduler({ client, token: () => signedIn, ownItems: () => undefined });
});

afterEach(() => {
  scheduler.cancelInterval();
  client.clear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

// The queue query as the scheduler's hook holds it.
const primeQueue = () =>
  client.fetchQuery({ queryKey: filmLibraryQueryKeys.queue(TOKEN), queryFn: () => zorvApi.filmLibrary.queue.list() });

describe("worker tick", () => {
  it("runs one job at a time: a tick that finds the worker busy returns at once", async () => {
    addJob("long", "queued", "source");
    let finishCompression: (value: unknown) => void = () => undefined;
    bridge.handle("media_encode_output_path", () => "/tmp/long.mp4");
    bridge.handle("media_compress", () => new Promise((resolve) => (finishCompression = resolve)));

    const first = runFilmUploadQueueWorkerTick([...jobs]);
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === "media_compress")).toBe(true));
    await expect(runFilmUploadQueueWorkerTick([...jobs])).resolves.toEqual({
      refreshLibrary: false,
      didProcess: false,
    });

    // A drain started meanwhile ends at once, without a request.
    await primeQueue();
    const requestsBefore = portal.requests.length;
    await scheduler.drain();
    expect(portal.requests.length).toBe(requestsBefore);
    expect(bridge.calls.filter((c) => c.name === "media_compress")).toHaveLength(1);

    bridge.handle("media_compress", () => Promise.reject("stop"));
    finishCompression({ outputPath: "/tmp/long.mp4", outputSizeBytes: 150, inputSizeBytes: 150, didReencode: false });
    await expect(first).resolves.toEqual({ refreshLibrary: true, didProcess: true });
  });

  it("binds an entry whose enqueue answer never arrived, so the run can record and clear it", async () => {
    jobs.push({
      id: "late",
      assetId: "asset-late",
      pipelineStage: "queued",
      queuePosition: 0,
      clientLocalId: "c-late",
    });
    useLocalQueueFilesStore.getState().registerPending("c-late", "/films/late.mov", "late.mov");
    bridge.handle("media_encode_output_path", () => "/tmp/late.mp4");
    bridge.handle("media_compress", () => Promise.reject("Compression failed: disk full"));
    vi.useFakeTimers();
    const tick = runFilmUploadQueueWorkerTick([...jobs]);
    await vi.runAllTimersAsync();
    await tick;
    expect(stageOf("late")).toBe("queued");
    expect(useLocalQueueFilesStore.getState().getByClientLocalId("c-late")).toMatchObject({
      jobId: "late",
      assetId: "asset-late",
      outputPath: "/tmp/late.mp4",
    });
  });

  it("does nothing outside the desktop app", async () => {
    addJob("a", "uploading", "master");
    removeFakeBridge();
    await expect(runFilmUploadQueueWorkerTick()).resolves.toEqual({ refreshLibrary: false, didProcess: false });
    expect(portal.requests).toEqual([]);
  });

  it("fetches the queue itself when no list is given", async () => {
    addJob("a", "uploading", "master");
    await expect(runFilmUploadQueueWorkerTick()).resolves.toEqual({ refreshLibrary: true, didProcess: true });
    expect(portal.requests[0]).toMatchObject({ method: "GET", path: "/queue" });
    expect(stageOf("a")).toBe("completed");
  });
});

describe("drains and the interval", () => {
  it("runs the next job of this device in the same drain, at most eight, refetching the queue after each", async () => {
    for (let i = 0; i < 10; i += 1) addJob(`j${i}`, "uploading", "master", i);
    addJob("elsewhere", "queued", "none", 99);
    await primeQueue();
    const before = queueGets();
    await scheduler.drain();
    expect(jobs.filter((job) => job.pipelineStage === "completed").map((job) => job.id)).toEqual([
      "j0",
      "j1",
      "j2",
      "j3",
      "j4",
      "j5",
      "j6",
      "j7",
    ]);
    // One refetch per pass, then the full refresh: every film-library query
    // (the queue among them) and the queue once more.
    expect(queueGets() - before).toBe(10);

    await scheduler.drain();
    expect(stageOf("j9")).toBe("completed");
  });

  it("beats every 8 s without a request while the active jobs belong to another device", async () => {
    vi.useFakeTimers();
    addJob("elsewhere", "compressing", "none");
    await primeQueue();
    const before = portal.requests.length;
    scheduler.rearm(jobs);
    await vi.advanceTimersByTimeAsync(ACTIVE_WORKER_TICK_MS * 3);
    expect(portal.requests.length).toBe(before);

    // Once a job of this device shows up in the cache, the next beat runs it.
    addJob("mine", "ready_to_upload", "master");
    await primeQueue();
    await vi.advanceTimersByTimeAsync(ACTIVE_WORKER_TICK_MS);
    await vi.waitFor(() => expect(stageOf("mine")).toBe("completed"));
  });

  it("arms no interval when signed out or when nothing is active", async () => {
    vi.useFakeTimers();
    addJob("mine", "uploading", "master");
    await primeQueue();
    signedIn = null;
    scheduler.rearm(jobs);
    await vi.advanceTimersByTimeAsync(ACTIVE_WORKER_TICK_MS * 2);
    signedIn = TOKEN;
    scheduler.rearm([{ ...jobs[0]!, pipelineStage: "completed" }]);
    await vi.advanceTimersByTimeAsync(ACTIVE_WORKER_TICK_MS * 2);
    expect(stageOf("mine")).toBe("uploading");
  });
});

describe("sweep", () => {
  const asset = (id: string, extra: Partial<FilmLibraryAsset> = {}): FilmLibraryAsset => ({
    id,
    status: "failed",
    ...extra,
  });

  function leftover(id: string, outputPath: string | undefined) {
    const store = useLocalQueueFilesStore.getState();
    store.registerPending(`c-${id}`, `/films/${id}.mov`, `${id}.mov`);
    store.bindServerJob(`c-${id}`, `job-${id}`, id);
    if (outputPath) store.setOutputPath(`job-${id}`, outputPath);
  }

  it("uploads the masters of ended jobs, skips what it must, and goes on after a failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    bridge.handle("media_probe", (args) => {
      if (args.path === "/tmp/gone.mp4") throw "Probe failed: No such file or directory";
      return { path: args.path, sizeBytes: 150 };
    });
    leftover("in-cloud", "/tmp/in-cloud.mp4");
    leftover("busy", "/tmp/busy.mp4");
    leftover("no-master", undefined);
    leftover("gone", "/tmp/gone.mp4");
    leftover("failed", "/tmp/failed.mp4");
    const queueJobs = [
      { id: "job-busy", assetId: "busy", pipelineStage: "paused", queuePosition: 0 } as FilmUploadQueueJob,
    ];

    const uploaded = await sweepReadyLibraryUploads(
      [
        asset("in-cloud", { status: "ready", s3Key: "masters/in-cloud.mp4" }),
        asset("busy"),
        asset("no-master"),
        asset("gone"),
        asset("failed"),
        asset("unknown"),
      ],
      queueJobs,
    );

    expect(uploaded).toBe(true);
    expect(portal.lines().filter((line) => line.endsWith("/multipart"))).toEqual(["POST /failed/multipart"]);
    expect(portal.requests.find((r) => r.path === "/failed/multipart")?.body).toEqual({
      contentType: "video/mp4",
      contentLength: 150,
    });
    expect(warn).toHaveBeenCalledWith(
      "[film-library] S3 sweep upload failed:",
      "gone",
      "Probe failed: No such file or directory",
    );
    const left = Object.values(useLocalQueueFilesStore.getState().byClientLocalId).map((entry) => entry.assetId);
    expect(left).toEqual(["in-cloud", "busy", "no-master", "gone"]);
  });

  it("lists the queue and the first 100 assets, publishes the queue and runs a tick first", async () => {
    addJob("a", "uploading", "master");
    portal.on("GET", "/", () => ({ items: [], total: 0 }));
    const published: string[][] = [];
    const stop = subscribeFilmUploadQueueWorker((items) => published.push(items.map((job) => job.id)));
    const result = await runS3ReadySweep();
    stop();

    const list = portal.requests.find((r) => r.path === "/");
    expect(Object.fromEntries(list!.query)).toEqual({ limit: "100", offset: "0" });
    expect(published).toEqual([["a"]]);
    expect(stageOf("a")).toBe("completed");
    expect(result).toEqual({ refreshLibrary: true, queueSnapshot: { items: [expect.objectContaining({ id: "a" })] } });
  });

  it("does nothing outside the desktop app", async () => {
    removeFakeBridge();
    await expect(runS3ReadySweep()).resolves.toEqual({ refreshLibrary: false, queueSnapshot: null });
    expect(portal.requests).toEqual([]);
  });
});
