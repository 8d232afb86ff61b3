import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueueJobPatcher, QueueJobGoneError } from "./queueJobPatcher";
import { installFakePortal, reply, type FakePortal } from "./testing/fakePortal";

let portal: FakePortal;
const patches = () => portal.requests.filter((r) => r.method === "PATCH").map((r) => r.body);
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  portal = installFakePortal();
  portal.on("PATCH", "/queue/job-1", () => ({}));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("progress thinning", () => {
  it("defers an update 200 ms after the last PATCH by 750 ms, merging later ones without moving the timer", async () => {
    const patcher = createQueueJobPatcher("job-1");
    patcher.patchProgress({ progressPercent: 12, stageLabel: "Compressing" });
    await settle();
    expect(patches()).toEqual([{ progressPercent: 12, stageLabel: "Compressing" }]);

    await vi.advanceTimersByTimeAsync(200);
    patcher.patchProgress({ progressPercent: 20, stageLabel: "frame 100" });
    await vi.advanceTimersByTimeAsync(500);
    patcher.patchProgress({ progressPercent: 25, stageLabel: "frame 180" });
    await vi.advanceTimersByTimeAsync(249);
    expect(patches()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(patches()).toEqual([
      { progressPercent: 12, stageLabel: "Compressing" },
      { progressPercent: 25, stageLabel: "frame 180" },
    ]);
  });

  it("sends at once an update 2 s after the last PATCH", async () => {
    const patcher = createQueueJobPatcher("job-1");
    await patcher.patch({ pipelineStage: "compressing", progressPercent: 10, stageLabel: "Compressing" });
    await vi.advanceTimersByTimeAsync(2000);
    patcher.patchProgress({ progressPercent: 40 });
    await settle();
    expect(patches().at(-1)).toEqual({ progressPercent: 40 });
  });

  it("holds progress at the last value sent and drops changes under one point", async () => {
    const patcher = createQueueJobPatcher("job-1");
    await patcher.patch({ progressPercent: 30 });
    const offer = async (percent: number) => {
      await vi.advanceTimersByTimeAsync(2000);
      patcher.patchProgress({ progressPercent: percent });
      await settle();
    };
    await offer(28);
    await offer(30.5);
    expect(patches()).toEqual([{ progressPercent: 30 }]);
    await offer(31);
    expect(patches().at(-1)).toEqual({ progressPercent: 31 });

    // Raised, not dropped, when something else is pending with it.
    patcher.patchProgress({ stageLabel: "Uploading to library" });
    patcher.patchProgress({ progressPercent: 29 });
    await vi.advanceTimersByTimeAsync(750);
    expect(patches().at(-1)).toEqual({ stageLabel: "Uploading to library", progressPercent: 31 });
  });

  it("never drops an update that carries only a label", async () => {
    const patcher = createQueueJobPatcher("job-1");
    await patcher.patch({ progressPercent: 50 });
    await vi.advanceTimersByTimeAsync(2000);
    patcher.patchProgress({ stageLabel: "Still compressing" });
    await settle();
    expect(patches().at(-1)).toEqual({ stageLabel: "Still compressing" });
  });
});

describe("ordering", () => {
  it("sends pending progress before a stage change, one PATCH in flight at a time", async () => {
    const release: Array<() => void> = [];
    portal.on("PATCH", "/queue/job-1", () => new Promise((resolve) => release.push(() => resolve({}))));
    const patcher = createQueueJobPatcher("job-1");
    patcher.patchProgress({ progressPercent: 15 }); // goes out at once, held in flight
    await settle();
    patcher.patchProgress({ progressPercent: 40 }); // waits while the first is on its way
    const stageChange = patcher.patch({ pipelineStage: "uploading", progressPercent: 65 });
    await settle();
    expect(patches()).toHaveLength(1);
    for (let i = 0; i < 3; i += 1) {
      release.shift()?.();
      await settle();
    }
    await stageChange;
    expect(patches()).toEqual([
      { progressPercent: 15 },
      { progressPercent: 40 },
      { pipelineStage: "uploading", progressPercent: 65 },
    ]);
    // The deferred timer was cancelled by the flush: nothing more goes out.
    await vi.advanceTimersByTimeAsync(5000);
    expect(patches()).toHaveLength(3);
  });

  it("keeps the record sparse on a slow portal: progress waits for the PATCH in flight", async () => {
    portal.on("PATCH", "/queue/job-1", () => new Promise((resolve) => setTimeout(() => resolve({}), 2000)));
    const patcher = createQueueJobPatcher("job-1");
    // Compression events every 400 ms for 20 s against PATCHes that take 2 s.
    for (let percent = 1; percent <= 50; percent += 1) {
      patcher.patchProgress({ progressPercent: percent });
      await vi.advanceTimersByTimeAsync(400);
    }
    const stageAt = Date.now();
    const stageChange = patcher.patch({ pipelineStage: "uploading", progressPercent: 65 });
    await vi.advanceTimersByTimeAsync(10000);
    await stageChange;
    const bodies = patches();
    // One PATCH per round trip at most, and the stage change goes out after at
    // most the one in flight and the pending progress: no backlog.
    expect(bodies.length).toBeLessThanOrEqual(12);
    expect(bodies.at(-2)).toEqual({ progressPercent: 50 });
    expect(bodies.at(-1)).toEqual({ pipelineStage: "uploading", progressPercent: 65 });
    expect(portal.requests.at(-1)!.at - stageAt).toBeLessThanOrEqual(4000);
  });

  it("fails only the PATCH that met a 500; the next one is still sent", async () => {
    let calls = 0;
    portal.on("PATCH", "/queue/job-1", () => (++calls === 1 ? reply(500, { msg: "database busy" }) : {}));
    const patcher = createQueueJobPatcher("job-1");
    const first = patcher.patch({ pipelineStage: "analyzing" });
    const second = patcher.patch({ pipelineStage: "compressing" });
    await expect(first).rejects.toMatchObject({ name: "ApiClientError", status: 500, message: "database busy" });
    await expect(second).resolves.toBeUndefined();
    expect(patches()).toEqual([{ pipelineStage: "analyzing" }, { pipelineStage: "compressing" }]);
    expect(patcher.isGone()).toBe(false);
  });
});

describe("a job that is gone", () => {
  it("stops every report for good after a 404", async () => {
    portal.on("PATCH", "/queue/job-1", () => reply(404, { msg: "Queue job not found" }));
    const patcher = createQueueJobPatcher("job-1");
    const failure = await patcher.patch({ pipelineStage: "compressing" }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(QueueJobGoneError);
    expect(failure).toMatchObject({ jobId: "job-1", message: "Queue job job-1 no longer exists" });
    expect(patcher.isGone()).toBe(true);

    patcher.patchProgress({ progressPercent: 50 });
    await vi.advanceTimersByTimeAsync(5000);
    await patcher.flushProgress();
    await expect(patcher.patch({ pipelineStage: "failed" })).rejects.toBeInstanceOf(QueueJobGoneError);
    expect(patches()).toHaveLength(1);
  });

  it("drops pending progress when a deferred flush meets the 404", async () => {
    const patcher = createQueueJobPatcher("job-1");
    await patcher.patch({ progressPercent: 10 });
    portal.on("PATCH", "/queue/job-1", () => reply(404));
    patcher.patchProgress({ progressPercent: 20 });
    await vi.advanceTimersByTimeAsync(750);
    expect(patcher.isGone()).toBe(true);
    patcher.patchProgress({ progressPercent: 30 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(patches()).toEqual([{ progressPercent: 10 }, { progressPercent: 20 }]);
  });
});
