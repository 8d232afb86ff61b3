import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FilmUploadQueueJob, PipelineStage } from "../core/records";
import { useLocalQueueFilesStore } from "./localQueueFiles";
import { processFilmUploadQueueJob, SOURCE_FILE_MISSING_MESSAGE } from "./queueWorker";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "./testing/fakeBridge";
import { installFakePortal, reply, type FakePortal } from "./testing/fakePortal";

// One delivery against a fake host and a fake portal. The source is 1000
// bytes, the master 250 bytes, sent in parts of 100.

const SOURCE = "/films/harbor.mov";
const MASTER = "/tmp/zorvupload-encode/job-1.mp4";
const POSTER = "/tmp/zorvupload-encode/job-1.jpg";

let bridge: FakeBridge;
let portal: FakePortal;
let files: Set<string>;
let compressScript: (args: Record<string, unknown>) => Promise<unknown>;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const patches = () => portal.requests.filter((r) => r.method === "PATCH").map((r) => r.body as Record<string, unknown>);
const entry = () => useLocalQueueFilesStore.getState().getByJobId("job-1");

function makeJob(pipelineStage: PipelineStage, metadata: Record<string, unknown> = {}): FilmUploadQueueJob {
  return { id: "job-1", assetId: "asset-1", pipelineStage, queuePosition: 0, clientLocalId: "c1", metadata };
}

function probe(path: string) {
  if (!files.has(path)) throw `Probe failed: ${path}: No such file or directory`;
  const master = path === MASTER;
  return {
    path,
    formatName: "mov,mp4",
    durationSeconds: master ? 12.5 : 12.48,
    sizeBytes: master ? 250 : 1000,
    width: 1280,
    height: 720,
    frameRate: master ? 25 : null,
    videoCodec: master ? "h264" : "prores",
    audioCodec: master ? "aac" : "pcm_s16le",
    videoBitrateBps: master ? 150 : 9000,
    audioBitrateBps: master ? null : 1536,
  };
}

async function run(job: FilmUploadQueueJob) {
  const running = processFilmUploadQueueJob(
    job,
    entry() ?? useLocalQueueFilesStore.getState().getByClientLocalId("c1")!,
  );
  await vi.runAllTimersAsync();
  return running;
}

beforeEach(() => {
  vi.useFakeTimers();
  files = new Set([SOURCE]);
  useLocalQueueFilesStore.setState({ byClientLocalId: {} });
  const store = useLocalQueueFilesStore.getState();
  store.registerPending("c1", SOURCE, "harbor.mov");
  store.bindServerJob("c1", "job-1", "asset-1");

  bridge = installFakeBridge();
  bridge.handle("media_probe", (args) => probe(String(args.path)));
  bridge.handle("media_encode_output_path", () => MASTER);
  bridge.handle("media_poster_output_path", () => POSTER);
  bridge.handle("media_extract_poster", (args) => {
    files.add(String(args.outputPath));
    return args.outputPath;
  });
  bridge.handle("media_file_size_bytes", () => 64);
  bridge.handle("media_put_file_range_to_presigned_url", (args) => `"etag-${String(args.offset)}"`);
  compressScript = async (args) => {
    const request = args.request as { jobId: string; outputPath: string };
    bridge.emitProgress({ jobId: request.jobId, percent: 40 });
    bridge.emitProgress({ jobId: "another-job", percent: 90 });
    await sleep(2000);
    bridge.emitProgress({ jobId: request.jobId, percent: 36 });
    await sleep(2000);
    bridge.emitProgress({ jobId: request.jobId, percent: 100 });
    files.add(request.outputPath);
    return {
      jobId: request.jobId,
      inputPath: SOURCE,
      outputPath: request.outputPath,
      didReencode: true,
      inputSizeBytes: 1000,
      outputSizeBytes: 250,
      durationMs: 4000,
    };
  };
  bridge.handle("media_compress", (args) => compressScript(args));

  portal = installFakePortal();
  portal.on("PATCH", "/queue/job-1", () => ({}));
  portal.on("POST", "/asset-1/analyze", () => ({}));
  portal.on("POST", "/asset-1/poster/presign", () => ({
    uploadUrl: "http://s3.test/poster",
    contentType: "image/jpeg",
  }));
  portal.on("POST", "/asset-1/poster/complete", () => ({}));
  portal.on("GET", "/asset-1", () => ({ asset: { id: "asset-1", posterS3Key: "posters/asset-1.jpg" } }));
  portal.on("POST", "/asset-1/multipart", (request) => ({
    session: {
      id: "s1",
      partSizeBytes: 100,
      totalParts: Math.ceil((request.body as { contentLength: number }).contentLength / 100),
    },
  }));
  portal.on("POST", "/multipart/s1/presign", (request) => ({
    parts: (request.body as { partNumbers: number[] }).partNumbers.map((n) => ({
      partNumber: n,
      uploadUrl: `http://s3.test/${n}`,
    })),
  }));
  portal.on("POST", "/multipart/s1/parts", () => ({}));
  portal.on("POST", "/multipart/s1/complete", () => ({}));
  portal.on("POST", "/multipart/s1/abort", () => ({}));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

describe("compression path", () => {
  it("delivers a queued job with the portal's record of every step, ordered and sparse", async () => {
    await expect(run(makeJob("queued"))).resolves.toEqual({ refreshLibrary: true });

    expect(patches()).toEqual([
      {
        pipelineStage: "analyzing",
        progressPercent: 5,
        stageLabel: "Analyzing source",
        errorCode: null,
        errorMessage: null,
      },
      { pipelineStage: "compressing", progressPercent: 10, stageLabel: "Compressing" },
      {
        pipelineStage: "compressing",
        progressPercent: 10,
        stageLabel: "Compressing",
        errorCode: null,
        errorMessage: null,
      },
      // 40 % → 30; 36 % → 28 is held at 30 and dropped; 100 % → 60.
      { progressPercent: 30, stageLabel: "Compressing" },
      { progressPercent: 60, stageLabel: "Compressing" },
      { progressPercent: 61, stageLabel: "Uploading poster" },
      { pipelineStage: "uploading", progressPercent: 65, stageLabel: "Uploading to library" },
      { progressPercent: 93, stageLabel: "Uploading to library" },
      { pipelineStage: "verifying", progressPercent: 96, stageLabel: "Verifying upload" },
      { pipelineStage: "completed", progressPercent: 100, stageLabel: "Complete", errorCode: null, errorMessage: null },
    ]);

    expect(bridge.calls.find((c) => c.name === "media_compress")?.args).toEqual({
      request: { jobId: "job-1", inputPath: SOURCE, outputPath: MASTER, allowStreamCopy: true },
    });
    expect(bridge.calls.find((c) => c.name === "media_extract_poster")?.args).toEqual({
      inputPath: MASTER,
      outputPath: POSTER,
    });
    expect(portal.requests.find((r) => r.path === "/asset-1/analyze")?.body).toEqual({
      originalFilename: "harbor.mov",
      originalSizeBytes: 1000,
      optimizedSizeBytes: 250,
      durationSeconds: 12.5,
      width: 1280,
      height: 720,
      frameRate: 25,
      originalVideoCodec: "prores",
      originalAudioCodec: "pcm_s16le",
      optimizedVideoCodec: "h264",
      videoBitrateBps: 150,
      didReencode: true,
      contentType: "video/mp4",
    });
    const parts = portal.requests.filter((r) => r.path === "/multipart/s1/parts").map((r) => r.body);
    expect(parts).toEqual([
      { partNumber: 1, etag: "etag-0", sizeBytes: 100 },
      { partNumber: 2, etag: "etag-100", sizeBytes: 100 },
      { partNumber: 3, etag: "etag-200", sizeBytes: 50 },
    ]);
    expect(bridge.listenerCount()).toBe(0);
    expect(entry()).toBeNull();
  });

  it("sends no analyzing update for a job picked while compressing, and keeps a known master path", async () => {
    useLocalQueueFilesStore.getState().setOutputPath("job-1", "/tmp/kept.mp4");
    await run(makeJob("compressing"));
    expect(patches()[0]).toEqual({ pipelineStage: "compressing", progressPercent: 10, stageLabel: "Compressing" });
    expect(bridge.calls.map((c) => c.name)).not.toContain("media_encode_output_path");
    expect(bridge.calls.find((c) => c.name === "media_compress")?.args).toMatchObject({
      request: { outputPath: "/tmp/kept.mp4" },
    });
  });

  it("sends a job back to the queue after three failed attempts, announcing each retry before its pause", async () => {
    const attemptsAt: number[] = [];
    compressScript = async () => {
      attemptsAt.push(Date.now());
      throw "Compression failed: ffmpeg exited with code 1";
    };
    const startedAt = Date.now();
    await expect(run(makeJob("queued", { producerNote: "keep me", compressRequeueCount: "0" }))).resolves.toEqual({
      refreshLibrary: true,
    });

    const labels = patches().map((body) => body.stageLabel);
    expect(labels).toEqual([
      "Analyzing source",
      "Compressing",
      "Compressing",
      "Compressing (attempt 2/3)",
      "Compressing (attempt 3/3)",
      "Compression failed — auto-retry 1/8",
    ]);
    expect(attemptsAt.map((t) => t - startedAt)).toEqual([0, 2000, 4000]);
    const patchedAt = portal.requests.filter((r) => r.method === "PATCH").map((r) => r.at - startedAt);
    expect(patchedAt.slice(3, 5)).toEqual([0, 2000]);
    expect(patches().at(-1)).toEqual({
      pipelineStage: "queued",
      progressPercent: 5,
      stageLabel: "Compression failed — auto-retry 1/8",
      errorCode: null,
      errorMessage: null,
      metadata: {
        producerNote: "keep me",
        compressRequeueCount: 1,
        lastCompressError: "Compression failed unexpectedly.",
        lastCompressRetryAt: new Date(startedAt + 4000).toISOString(),
      },
    });
    expect(entry()?.outputPath).toBe(MASTER);
  });

  it("fails the job once eight requeues have been used", async () => {
    compressScript = async () => {
      throw "Compression failed: ffmpeg exited with code 1";
    };
    await run(makeJob("queued", { compressRequeueCount: 8 }));
    expect(patches().at(-1)).toEqual({
      pipelineStage: "failed",
      progressPercent: 0,
      stageLabel: "Failed",
      errorCode: "worker_error",
      errorMessage: "Compression failed unexpectedly.",
    });
    expect(entry()).not.toBeNull();
  });

  it("fails with source_file_missing, without a requeue, when the source disappears during compression", async () => {
    compressScript = async () => {
      files.delete(SOURCE);
      throw "Compression failed: No such file or directory";
    };
    await run(makeJob("queued"));
    expect(bridge.calls.filter((c) => c.name === "media_compress")).toHaveLength(1);
    expect(patches().at(-1)).toEqual({
      pipelineStage: "failed",
      progressPercent: 0,
      stageLabel: "Failed",
      errorCode: "source_file_missing",
      errorMessage: SOURCE_FILE_MISSING_MESSAGE,
    });
  });
});

describe("the portal's answers", () => {
  it("stops at a 409 without marking the job failed and keeps the entry", async () => {
    portal.on("POST", "/asset-1/analyze", () => reply(409, { msg: "Job is not in a workable state" }));
    await expect(run(makeJob("queued"))).resolves.toEqual({ refreshLibrary: false });
    expect(portal.requests.at(-1)?.path).toBe("/asset-1/analyze");
    expect(patches().some((body) => body.pipelineStage === "failed")).toBe(false);
    expect(entry()).not.toBeNull();
  });

  it("ignores a 409 on a progress PATCH", async () => {
    const isProgress = (body: Record<string, unknown>) => !body.pipelineStage && body.stageLabel !== "Uploading poster";
    portal.on("PATCH", "/queue/job-1", (request) =>
      isProgress(request.body as Record<string, unknown>) ? reply(409) : {},
    );
    await expect(run(makeJob("queued"))).resolves.toEqual({ refreshLibrary: true });
    expect(patches().filter(isProgress)).not.toHaveLength(0);
    expect(patches().at(-1)?.pipelineStage).toBe("completed");
  });

  it("lets a running compression finish after a 404, then drops the entry and reports nothing more", async () => {
    portal.on("PATCH", "/queue/job-1", (request) =>
      (request.body as { pipelineStage?: string }).pipelineStage ? {} : reply(404, { msg: "Queue job not found" }),
    );
    await expect(run(makeJob("queued"))).resolves.toEqual({ refreshLibrary: true });
    expect(bridge.calls.filter((c) => c.name === "media_compress")).toHaveLength(1);
    expect(patches().map((body) => body.progressPercent)).toEqual([5, 10, 10, 30]);
    expect(portal.requests.some((r) => r.path.startsWith("/multipart") || r.path.endsWith("/analyze"))).toBe(false);
    expect(entry()).toBeNull();
  });

  it("drops the entry when the asset is gone (404 on a portal request)", async () => {
    portal.on("POST", "/asset-1/analyze", () => reply(404, { msg: "Asset not found" }));
    await expect(run(makeJob("queued"))).resolves.toEqual({ refreshLibrary: true });
    expect(entry()).toBeNull();
    expect(patches().some((body) => body.pipelineStage === "failed")).toBe(false);
  });

  it("treats a job found gone while its failure is reported like any gone job", async () => {
    useLocalQueueFilesStore.getState().setOutputPath("job-1", MASTER);
    portal.on("PATCH", "/queue/job-1", () => reply(404, { msg: "Queue job not found" }));
    await expect(run(makeJob("ready_to_upload"))).resolves.toEqual({ refreshLibrary: true });
    expect(patches()).toHaveLength(1);
    expect(entry()).toBeNull();
  });

  it("keeps a delivered film completed when the poster check after delivery fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    portal.on("GET", "/asset-1", () => reply(500, { msg: "down" }));
    await expect(run(makeJob("queued"))).resolves.toEqual({ refreshLibrary: true });
    expect(patches().at(-1)?.pipelineStage).toBe("completed");
    expect(entry()).toBeNull();
    expect(warn).toHaveBeenCalledWith("[film-library] poster check after delivery failed:", expect.anything());
    warn.mockRestore();
  });

  it("fails the run when the failure itself cannot be reported", async () => {
    compressScript = async () => {
      throw "boom";
    };
    portal.on("PATCH", "/queue/job-1", (request) => {
      const stage = (request.body as { pipelineStage?: string }).pipelineStage;
      return stage === "queued" || stage === "failed" ? reply(500, { msg: "down" }) : {};
    });
    const running = processFilmUploadQueueJob(makeJob("queued"), entry()!);
    const outcome = running.catch((error: unknown) => error);
    await vi.runAllTimersAsync();
    expect(await outcome).toMatchObject({ name: "ApiClientError", status: 500 });
  });
});

describe("upload path", () => {
  it("sends an interrupted upload again from part 1, extracting a poster when none is known, without the source", async () => {
    files = new Set([MASTER]);
    useLocalQueueFilesStore.getState().setOutputPath("job-1", MASTER);
    portal.on("GET", "/asset-1", () => ({ asset: { id: "asset-1", posterS3Key: null } }));

    await expect(run(makeJob("uploading"))).resolves.toEqual({ refreshLibrary: true });

    expect(bridge.calls.filter((c) => c.name === "media_probe").map((c) => c.args.path)).toEqual([MASTER]);
    expect(bridge.calls.find((c) => c.name === "media_extract_poster")?.args).toEqual({
      inputPath: MASTER,
      outputPath: POSTER,
    });
    const firstPut = bridge.calls.find(
      (c) => c.name === "media_put_file_range_to_presigned_url" && c.args.uploadUrl !== "http://s3.test/poster",
    );
    expect(firstPut?.args).toMatchObject({ offset: 0, length: 100, uploadUrl: "http://s3.test/1" });
    expect(patches().map((body) => body.pipelineStage ?? body.progressPercent)).toEqual([
      "uploading",
      93,
      "verifying",
      "completed",
    ]);
    // The asset had no poster yet, so it was sent after the master.
    expect(portal.requests.map((r) => r.path).slice(-3)).toEqual([
      "/asset-1",
      "/asset-1/poster/presign",
      "/asset-1/poster/complete",
    ]);
    expect(entry()).toBeNull();
  });

  it.each<[string, () => void, string]>([
    ["no encoded path", () => undefined, "Missing encoded file path — re-queue this upload."],
    [
      "an empty master",
      () => {
        useLocalQueueFilesStore.getState().setOutputPath("job-1", MASTER);
        bridge.handle("media_probe", (args) => ({ ...probe(SOURCE), path: args.path, sizeBytes: 0 }));
      },
      "Encoded file is empty or unreadable.",
    ],
    [
      "a native failure string",
      () => {
        useLocalQueueFilesStore.getState().setOutputPath("job-1", MASTER);
        files.add(MASTER);
        bridge.handle("media_extract_poster", () => {
          throw "Poster extraction failed: ffmpeg exited with code 1";
        });
      },
      "Upload worker failed unexpectedly.",
    ],
  ])("fails the job on %s", async (_name, arrange, message) => {
    arrange();
    await expect(run(makeJob("ready_to_upload"))).resolves.toEqual({ refreshLibrary: true });
    expect(patches()).toEqual([
      {
        pipelineStage: "failed",
        progressPercent: 0,
        stageLabel: "Failed",
        errorCode: "worker_error",
        errorMessage: message,
      },
    ]);
    expect(entry()).not.toBeNull();
  });

  it("does nothing for a job in another stage", async () => {
    await expect(run(makeJob("paused"))).resolves.toEqual({ refreshLibrary: false });
    expect(portal.requests).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });
});
