import { describe, expect, it } from "vitest";
import { assetAlreadyInCloud, assetHasActiveQueueJob } from "./libraryRules";
import type { FilmLibraryAsset, FilmUploadQueueJob, PipelineStage } from "./records";

describe("assetAlreadyInCloud", () => {
  it.each<[string, FilmLibraryAsset, boolean]>([
    ["key and a ready status", { s3Key: "m/a.mp4", status: "ready" }, true],
    ["key and an attached status", { s3Key: "m/a.mp4", status: "attached" }, true],
    [
      "key, draft, but upload completed",
      { s3Key: "m/a.mp4", status: "draft", uploadCompletedAt: "2026-01-01T00:00:00Z" },
      true,
    ],
    ["blank key with a ready status", { s3Key: "   ", status: "ready" }, false],
    [
      "null key, upload completed",
      { s3Key: null, status: "uploaded", uploadCompletedAt: "2026-01-01T00:00:00Z" },
      false,
    ],
    ["key with a pending status and no completion", { s3Key: "m/a.mp4", status: "uploading" }, false],
  ])("%s", (_name, asset, expected) => {
    expect(assetAlreadyInCloud(asset)).toBe(expected);
  });
});

describe("assetHasActiveQueueJob", () => {
  const job = (assetId: string, pipelineStage: PipelineStage) =>
    ({ id: `j-${assetId}-${pipelineStage}`, assetId, pipelineStage, queuePosition: 0 }) as FilmUploadQueueJob;

  it.each<[PipelineStage, boolean]>([
    ["queued", true],
    ["uploading", true],
    // A paused job still owns its asset for the sweep.
    ["paused", true],
    ["completed", false],
    ["failed", false],
    ["cancelled", false],
  ])("a job in %s", (stage, expected) => {
    expect(assetHasActiveQueueJob("a1", [job("a2", "queued"), job("a1", stage)])).toBe(expected);
  });

  it("only looks at jobs of that asset", () => {
    expect(assetHasActiveQueueJob("a1", [job("a2", "uploading")])).toBe(false);
    expect(assetHasActiveQueueJob("a1", [])).toBe(false);
  });
});
