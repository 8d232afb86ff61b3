import { describe, expect, it } from "vitest";
import type { FilmLibraryAsset } from "../../core/records";
import {
  capitalizeWords,
  FILM_LIBRARY_PLACEHOLDER_THUMBNAIL,
  filterLibraryAssets,
  formatFilmLibraryAssetStatusLabel,
  formatLibraryDate,
  getLibraryStorageDisplay,
  isActiveFilmUploadQueueJob,
  pipelineStatusLabel,
} from "./rules";

describe("status label and storage display", () => {
  it.each<[string, FilmLibraryAsset, string, "local" | "cloud"]>([
    ["blank storage key, ready", { s3Key: "   ", status: "ready" }, "in library", "local"],
    [
      "key, draft, upload completed",
      { s3Key: "k", status: "draft", uploadCompletedAt: "2025-01-01T00:00:00Z" },
      "in library",
      "cloud",
    ],
    ["key, uploaded", { s3Key: "k", status: "uploaded" }, "in library", "cloud"],
    ["key, attached", { s3Key: "k", status: "attached" }, "attached", "cloud"],
    ["key but still draft, no completion", { s3Key: "k", status: "draft" }, "draft", "local"],
    [
      "portal catalogue wins over everything",
      { catalogSource: "portal", s3Key: "k", status: "attached" },
      "portal upload",
      "cloud",
    ],
    ["portal catalogue without key", { catalogSource: "portal", status: "failed" }, "portal upload", "local"],
    ["draft with an optimised size", { status: "draft", optimizedSizeBytes: 10 }, "processing", "local"],
    ["draft with an optimised size of 0", { status: "draft", optimizedSizeBytes: 0 }, "draft", "local"],
    ["attached without key", { status: "attached" }, "attached", "local"],
    ["analyzing", { status: "analyzing" }, "processing", "local"],
    ["uploading", { status: "uploading" }, "uploading", "local"],
    ["unknown status", { status: "needs_review" }, "needs review", "local"],
    ["no status", {}, "", "local"],
    ["numeric key counts as text", { s3Key: 7 as unknown as string, status: "ready" }, "in library", "cloud"],
  ])("%s", (_name, asset, label, storage) => {
    expect(formatFilmLibraryAssetStatusLabel(asset)).toBe(label);
    expect(getLibraryStorageDisplay(asset)).toBe(storage);
  });

  it("pills capitalise every word", () => {
    expect(capitalizeWords("portal upload")).toBe("Portal Upload");
    expect(capitalizeWords("in library")).toBe("In Library");
  });
});

describe("filterLibraryAssets", () => {
  const assets: FilmLibraryAsset[] = [
    { id: "a", status: "draft", title: "Harbor Lights", originalFilename: "a.mp4" },
    { id: "b", status: "ready", title: "Harbor Dawn" },
    { id: "c", status: "uploading", title: "Other", notes: "shot at the HARBOR" },
    { id: "d", status: "failed", title: "Broken harbor" },
    { id: "e", status: "cancelled", title: "Gone" },
    { id: "f", status: "attached", title: "Night", originalFilename: "clip.mp4" },
    { id: "g", status: "analyzing", title: "Quiet", notes: null },
    { id: "h", status: "weird", title: "Odd" },
  ];
  const ids = (list: FilmLibraryAsset[]) => list.map((asset) => asset.id);

  it.each([
    ["all", "", ["a", "b", "c", "d", "e", "f", "g", "h"]],
    ["unknown key keeps everything", "", ["a", "b", "c", "d", "e", "f", "g", "h"]],
    ["uploaded", "", ["b", "f"]],
    ["pending", "", ["a", "c", "g"]],
    ["rejected", "", ["d", "e"]],
    ["pending", "  Harbor  ", ["a", "c"]],
    ["all", "night clip", ["f"]],
    ["all", "   ", ["a", "b", "c", "d", "e", "f", "g", "h"]],
    ["all", "nothing like this", []],
  ])("filter %s with search %j", (filter, search, expected) => {
    expect(ids(filterLibraryAssets(assets, search, filter))).toEqual(expected);
  });
});

describe("queue job presentation", () => {
  it.each([
    ["queued", true],
    ["verifying", true],
    ["completed", false],
    ["failed", false],
    ["cancelled", false],
    ["paused", false],
  ])("a %s job is active: %s", (stage, active) => {
    expect(isActiveFilmUploadQueueJob({ id: "j", assetId: "a", queuePosition: 0, pipelineStage: stage as never })).toBe(
      active,
    );
  });

  it("no job is not active", () => {
    expect(isActiveFilmUploadQueueJob(null)).toBe(false);
  });

  it.each([
    ["queued", "Preparing… 4%"],
    ["analyzing", "Preparing… 4%"],
    ["compressing", "Optimizing… 4%"],
    ["ready_to_upload", "Uploading to library… 4%"],
    ["uploading", "Uploading to library… 4%"],
    ["verifying", "Uploading to library… 4%"],
    ["completed", "Processing… 4%"],
    [undefined, "Processing… 4%"],
  ])("%s reads %s", (stage, text) => {
    expect(pipelineStatusLabel(stage, 4)).toBe(text);
  });
});

describe("placeholder and dates", () => {
  it("the placeholder is a percent-encoded 400 by 600 SVG", () => {
    const prefix = "data:image/svg+xml;charset=UTF-8,";
    expect(FILM_LIBRARY_PLACEHOLDER_THUMBNAIL.startsWith(prefix)).toBe(true);
    const svg = decodeURIComponent(FILM_LIBRARY_PLACEHOLDER_THUMBNAIL.slice(prefix.length));
    const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
    expect(doc.querySelector("parsererror")).toBeNull();
    expect(doc.documentElement.getAttribute("viewBox")).toBe("0 0 400 600");
    expect(FILM_LIBRARY_PLACEHOLDER_THUMBNAIL.slice(prefix.length)).not.toMatch(/[<>"# ]/);
  });

  it.each([
    ["2025-03-05T12:00:00", "March 5, 2025"],
    ["", ""],
    [null, ""],
    ["not a date", ""],
  ])("date %j reads %j", (value, text) => {
    expect(formatLibraryDate(value)).toBe(text);
  });
});
