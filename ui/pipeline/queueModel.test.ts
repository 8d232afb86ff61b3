import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FilmUploadQueueJob, PipelineStage } from "../core/records";
import { formatElapsedDuration } from "./formatElapsedDuration";
import { readLocalImageDataUrl } from "./localImage";
import { STORAGE_KEY, useLocalQueueFilesStore, type LocalQueueFileEntry } from "./localQueueFiles";
import { notifyFilmUploadQueueWorker, subscribeFilmUploadQueueWorker } from "./queueBus";
import { pickJobForWorker, queueNeedsWorkerTick, resolveLocal, workerCanProcessJob } from "./queueModel";
import { installFakeBridge, removeFakeBridge } from "./testing/fakeBridge";

const job = (
  id: string,
  pipelineStage: PipelineStage,
  queuePosition: number,
  extra: Partial<FilmUploadQueueJob> = {},
) =>
  ({ id, assetId: `asset-${id}`, pipelineStage, queuePosition, clientLocalId: null, ...extra }) as FilmUploadQueueJob;

const entry = (files: Partial<LocalQueueFileEntry>): LocalQueueFileEntry => ({
  clientLocalId: "c",
  jobId: null,
  assetId: null,
  sourcePath: "",
  originalFilename: "film.mov",
  ...files,
});

beforeEach(() => {
  useLocalQueueFilesStore.setState({ byClientLocalId: {} });
});

describe("job selection", () => {
  const source = entry({ sourcePath: "/films/source.mov" });
  const master = entry({ outputPath: "/tmp/master.mp4" });

  it.each<[string, FilmUploadQueueJob[], Record<string, LocalQueueFileEntry>, string | null]>([
    [
      "an interrupted upload goes before a new job at a lower position",
      [job("q", "queued", 0), job("r", "ready_to_upload", 9)],
      { q: source, r: master },
      "r",
    ],
    [
      "of two uploads the lower position wins",
      [job("u3", "uploading", 3), job("u1", "uploading", 1)],
      { u3: master, u1: master },
      "u1",
    ],
    [
      "ready_to_upload before uploading before verifying",
      [job("v", "verifying", 0), job("u", "uploading", 0), job("r", "ready_to_upload", 5)],
      { v: master, u: master, r: master },
      "r",
    ],
    [
      "compressing before analyzing before queued",
      [job("q", "queued", 0), job("a", "analyzing", 1), job("c", "compressing", 2)],
      { q: source, a: source, c: source },
      "c",
    ],
    [
      "equal positions keep the list order",
      [job("first", "queued", 4), job("second", "queued", 4)],
      { first: source, second: source },
      "first",
    ],
    [
      "a compressing job without a source is not picked",
      [job("c", "compressing", 0), job("q", "queued", 1)],
      { c: master, q: source },
      "q",
    ],
    ["an uploading job without a master is not picked", [job("u", "uploading", 0)], { u: source }, null],
    ["a job whose files are elsewhere is never picked", [job("x", "queued", 0)], {}, null],
    [
      "ended and paused jobs are never picked",
      [job("d", "completed", 0), job("f", "failed", 1), job("p", "paused", 2)],
      { d: source, f: source, p: source },
      null,
    ],
  ])("%s", (_name, items, entries, expected) => {
    const picked = pickJobForWorker(items, (candidate) => entries[candidate.id] ?? null);
    expect(picked?.id ?? null).toBe(expected);
  });

  it("does not reorder the caller's list", () => {
    const items = [job("b", "queued", 2), job("a", "queued", 1)];
    pickJobForWorker(items, () => source);
    expect(items.map((item) => item.id)).toEqual(["b", "a"]);
  });

  it("resolves by client-local id, falling back to the entry bound to the job when that one has no source", () => {
    const store = useLocalQueueFilesStore.getState();
    store.registerPending("by-client", "/films/a.mov", "a.mov");
    store.registerPending("empty", "", "b.mov");
    store.registerPending("bound", "/films/b.mov", "b.mov");
    store.bindServerJob("bound", "job-b", "asset-b");
    expect(resolveLocal(job("job-a", "queued", 0, { clientLocalId: "by-client" }))?.clientLocalId).toBe("by-client");
    expect(resolveLocal(job("job-b", "queued", 0, { clientLocalId: "empty" }))?.clientLocalId).toBe("bound");
    expect(resolveLocal(job("job-c", "queued", 0, { clientLocalId: "unknown" }))).toBeNull();
  });

  it("needs the worker only while some job is active", () => {
    const ended = (["completed", "failed", "cancelled", "paused"] as const).map((stage, i) => job(`j${i}`, stage, i));
    expect(queueNeedsWorkerTick(ended)).toBe(false);
    expect(queueNeedsWorkerTick([])).toBe(false);
    expect(queueNeedsWorkerTick([...ended, job("v", "verifying", 9)])).toBe(true);
    expect(workerCanProcessJob(job("q", "queued", 0), null)).toBe(false);
  });
});

describe("local queue file map", () => {
  it("binds, sets paths on the first entry of a job, looks up and removes", () => {
    const store = useLocalQueueFilesStore.getState();
    store.registerPending("c1", "/films/one.mov", "one.mov");
    store.registerPending("c2", "/films/two.mov", "two.mov");
    store.bindServerJob("c1", "job-1", "asset-1");
    store.bindServerJob("nobody", "job-9", "asset-9");
    store.setOutputPath("job-1", "/tmp/job-1.mp4");
    store.setPosterPath("job-1", "/tmp/job-1.jpg");
    store.setOutputPath("job-unknown", "/tmp/x.mp4");

    expect(useLocalQueueFilesStore.getState().byClientLocalId).toEqual({
      c1: {
        clientLocalId: "c1",
        jobId: "job-1",
        assetId: "asset-1",
        sourcePath: "/films/one.mov",
        originalFilename: "one.mov",
        outputPath: "/tmp/job-1.mp4",
        posterPath: "/tmp/job-1.jpg",
      },
      c2: {
        clientLocalId: "c2",
        jobId: null,
        assetId: null,
        sourcePath: "/films/two.mov",
        originalFilename: "two.mov",
      },
    });
    expect(store.getByAssetId("asset-1")?.clientLocalId).toBe("c1");
    expect(store.getByJobId("job-9")).toBeNull();

    store.removeByAssetId("asset-1");
    store.removeByJobId("job-unknown");
    expect(Object.keys(useLocalQueueFilesStore.getState().byClientLocalId)).toEqual(["c2"]);
  });

  it("rewrites the whole record with version 0 after every change", () => {
    useLocalQueueFilesStore.getState().registerPending("c1", "/films/one.mov", "one.mov");
    const record = JSON.parse(window.localStorage.getItem(STORAGE_KEY) ?? "null");
    expect(record).toEqual({
      state: {
        byClientLocalId: {
          c1: {
            clientLocalId: "c1",
            jobId: null,
            assetId: null,
            sourcePath: "/films/one.mov",
            originalFilename: "one.mov",
          },
        },
      },
      version: 0,
    });
  });

  it.each([
    [
      "a record of version 0",
      { state: { byClientLocalId: { k: entry({ clientLocalId: "k", sourcePath: "/a" }) } }, version: 0 },
      ["k"],
    ],
    [
      "a record of another version",
      { state: { byClientLocalId: { k: entry({ clientLocalId: "k" }) } }, version: 3 },
      [],
    ],
    ["a record without a map", { state: { byClientLocalId: "nonsense" }, version: 0 }, []],
  ])("restores %s", async (_name, record, keys) => {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify(record));
    await useLocalQueueFilesStore.persist.rehydrate();
    expect(Object.keys(useLocalQueueFilesStore.getState().byClientLocalId)).toEqual(keys);
  });

  it("starts empty from a record that cannot be decoded", async () => {
    useLocalQueueFilesStore.getState().registerPending("c1", "/a", "a");
    window.localStorage.setItem(STORAGE_KEY, "{not json");
    await useLocalQueueFilesStore.persist.rehydrate();
    expect(useLocalQueueFilesStore.getState().byClientLocalId).toEqual({});
  });
});

describe("snapshot bus", () => {
  it("calls the listeners present at that moment, in order, until they leave", () => {
    const seen: string[] = [];
    const stopA = subscribeFilmUploadQueueWorker((items) => seen.push(`a:${items.length}`));
    const stopB = subscribeFilmUploadQueueWorker((items) => seen.push(`b:${items.length}`));
    notifyFilmUploadQueueWorker([job("j", "queued", 0)]);
    stopA();
    notifyFilmUploadQueueWorker([]);
    stopB();
    notifyFilmUploadQueueWorker([]);
    expect(seen).toEqual(["a:1", "b:1", "b:0"]);
  });
});

describe("formatElapsedDuration", () => {
  it.each([
    [-5, "0s"],
    [0, "0s"],
    [999, "0s"],
    [59999, "59s"],
    [60000, "1m 00s"],
    [607000, "10m 07s"],
    [3725000, "62m 05s"],
  ])("%d ms → %s", (ms, text) => {
    expect(formatElapsedDuration(ms)).toBe(text);
  });
});

describe("readLocalImageDataUrl", () => {
  it("fails outside the desktop app", async () => {
    removeFakeBridge();
    await expect(readLocalImageDataUrl("/tmp/p.jpg")).rejects.toThrow("Local image preview requires the desktop app.");
  });

  it("reads a path once, keeps the answer for good, and does not keep failures", async () => {
    const fake = installFakeBridge();
    const read = vi.fn((args: Record<string, unknown>) => `data:${String(args.mimeType)};base64,${String(args.path)}`);
    fake.handle("media_read_file_as_data_url", read);
    expect(await readLocalImageDataUrl("/tmp/cached.jpg")).toBe("data:image/jpeg;base64,/tmp/cached.jpg");
    read.mockReturnValue("data:image/jpeg;base64,CHANGED");
    expect(await readLocalImageDataUrl("/tmp/cached.jpg")).toBe("data:image/jpeg;base64,/tmp/cached.jpg");
    expect(read).toHaveBeenCalledTimes(1);
    expect(read).toHaveBeenCalledWith({ path: "/tmp/cached.jpg", mimeType: "image/jpeg" });

    read.mockImplementationOnce(() => {
      throw "File is empty";
    });
    await expect(readLocalImageDataUrl("/tmp/late.png", "image/png")).rejects.toBe("File is empty");
    expect(await readLocalImageDataUrl("/tmp/late.png", "image/png")).toBe("data:image/jpeg;base64,CHANGED");
    removeFakeBridge();
  });
});
