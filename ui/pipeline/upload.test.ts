import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClientError } from "../core/api";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "./testing/fakeBridge";
import { installFakePortal, reply, type FakePortal } from "./testing/fakePortal";
import {
  ensureLibraryPoster,
  ensureLibraryPosterIfMissing,
  normalizeEtag,
  uploadFileMultipartFromPath,
  uploadPosterFromPath,
  type MultipartUploadProgress,
} from "./upload";

let log: string[];
let portal: FakePortal;
let bridge: FakeBridge;

function openSession(partSizeBytes: number, totalParts: number) {
  portal.on("POST", "/asset-1/multipart", () => ({ session: { id: "s1", partSizeBytes, totalParts } }));
  portal.on("POST", "/multipart/s1/presign", (request) => ({
    parts: (request.body as { partNumbers: number[] }).partNumbers.map((partNumber) => ({
      partNumber,
      uploadUrl: `http://s3.test/part-${partNumber}`,
    })),
  }));
  portal.on("POST", "/multipart/s1/parts", () => ({}));
  portal.on("POST", "/multipart/s1/complete", () => ({}));
  portal.on("POST", "/multipart/s1/abort", () => ({}));
}

const bodiesOf = (path: string) => portal.requests.filter((request) => request.path === path).map((r) => r.body);

beforeEach(() => {
  log = [];
  portal = installFakePortal(log);
  bridge = installFakeBridge();
  bridge.handle("media_put_file_range_to_presigned_url", (args) => {
    log.push(`PUT ${String(args.uploadUrl).split("/").pop()}`);
    return `"etag-${String(args.offset)}"`;
  });
});

afterEach(() => {
  removeFakeBridge();
  vi.unstubAllGlobals();
});

describe("uploadFileMultipartFromPath", () => {
  it("presigns ten parts at a time and sends, registers and reports each part before the next", async () => {
    openSession(100, 25);
    const progress: MultipartUploadProgress[] = [];
    const contentLength = 24 * 100 + 37;
    const result = await uploadFileMultipartFromPath({
      assetId: "asset-1",
      filePath: "/tmp/master.mp4",
      contentType: "video/mp4",
      contentLength,
      onProgress: (report) => progress.push(report),
    });

    expect(result).toEqual({ sessionId: "s1" });
    expect(portal.requests[0]?.body).toEqual({ contentType: "video/mp4", contentLength });
    const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    expect(bodiesOf("/multipart/s1/presign")).toEqual([
      { partNumbers: range(1, 10) },
      { partNumbers: range(11, 20) },
      { partNumbers: range(21, 25) },
    ]);

    // One part in flight, registered before the next; presigning just before use.
    const expected = ["POST /asset-1/multipart"];
    for (const part of range(1, 25)) {
      if (part % 10 === 1) expected.push("POST /multipart/s1/presign");
      expected.push(`PUT part-${part}`, "POST /multipart/s1/parts");
    }
    expected.push("POST /multipart/s1/complete");
    expect(log).toEqual(expected);

    const puts = bridge.calls.map((call) => call.args);
    expect(puts[0]).toEqual({
      path: "/tmp/master.mp4",
      offset: 0,
      length: 100,
      uploadUrl: "http://s3.test/part-1",
      contentType: null,
    });
    expect(puts[24]).toMatchObject({ offset: 2400, length: 37 });
    expect(puts.slice(0, 24).every((args) => args.length === 100)).toBe(true);

    // Quotes are gone from what is registered and completed.
    expect(bodiesOf("/multipart/s1/parts")[24]).toEqual({ partNumber: 25, etag: "etag-2400", sizeBytes: 37 });
    const completed = bodiesOf("/multipart/s1/complete")[0] as { parts: unknown[] };
    expect(completed.parts).toHaveLength(25);
    expect(completed.parts[6]).toEqual({ partNumber: 7, etag: "etag-600" });

    expect(progress[0]).toEqual({ uploadedBytes: 100, totalBytes: contentLength, uploadedParts: 1, totalParts: 25 });
    expect(progress.at(-1)).toEqual({
      uploadedBytes: contentLength,
      totalBytes: contentLength,
      uploadedParts: 25,
      totalParts: 25,
    });
  });

  it("aborts the session, then fails, when a part's PUT fails", async () => {
    openSession(100, 12);
    bridge.handle("media_put_file_range_to_presigned_url", (args) => {
      log.push(`PUT ${String(args.uploadUrl).split("/").pop()}`);
      if (args.offset === 600) throw "S3 PUT failed: connection reset";
      return "etag";
    });
    await expect(
      uploadFileMultipartFromPath({
        assetId: "asset-1",
        filePath: "/m",
        contentType: "video/mp4",
        contentLength: 1200,
      }),
    ).rejects.toThrow(new Error("S3 part 7: Part upload failed"));
    expect(log.slice(-3)).toEqual(["POST /multipart/s1/parts", "PUT part-7", "POST /multipart/s1/abort"]);
    expect(bodiesOf("/multipart/s1/complete")).toEqual([]);
  });

  it("aborts when the storage answers without an ETag", async () => {
    openSession(100, 2);
    bridge.handle("media_put_file_range_to_presigned_url", () => '""');
    await expect(
      uploadFileMultipartFromPath({ assetId: "asset-1", filePath: "/m", contentType: "video/mp4", contentLength: 150 }),
    ).rejects.toThrow(new Error("S3 part 1 returned no ETag"));
    expect(log.slice(-2)).toEqual(["POST /multipart/s1/presign", "POST /multipart/s1/abort"]);
    expect(bodiesOf("/multipart/s1/parts")).toEqual([]);
  });

  it("raises the abort's own failure when the abort fails", async () => {
    openSession(100, 1);
    bridge.handle("media_put_file_range_to_presigned_url", () => "");
    portal.on("POST", "/multipart/s1/abort", () => reply(500, { msg: "abort refused" }));
    await expect(
      uploadFileMultipartFromPath({ assetId: "asset-1", filePath: "/m", contentType: "video/mp4", contentLength: 10 }),
    ).rejects.toThrow(new ApiClientError("abort refused", 500, { msg: "abort refused" }));
  });

  it("does not abort when a portal request fails", async () => {
    openSession(100, 3);
    portal.on("POST", "/multipart/s1/parts", () => reply(500, { msg: "register failed" }));
    const failure = await uploadFileMultipartFromPath({
      assetId: "asset-1",
      filePath: "/m",
      contentType: "video/mp4",
      contentLength: 300,
    }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiClientError);
    expect((failure as ApiClientError).status).toBe(500);
    expect(log).not.toContain("POST /multipart/s1/abort");
  });

  it("completes a session of 0 parts with an empty list and no presign", async () => {
    openSession(100, 0);
    await uploadFileMultipartFromPath({
      assetId: "asset-1",
      filePath: "/m",
      contentType: "video/mp4",
      contentLength: 0,
    });
    expect(log).toEqual(["POST /asset-1/multipart", "POST /multipart/s1/complete"]);
    expect(bodiesOf("/multipart/s1/complete")).toEqual([{ parts: [] }]);
  });

  it("aborts without sending outside the desktop app", async () => {
    openSession(100, 2);
    removeFakeBridge();
    await expect(
      uploadFileMultipartFromPath({ assetId: "asset-1", filePath: "/m", contentType: "video/mp4", contentLength: 150 }),
    ).rejects.toThrow("Multipart library upload requires the ZORV Transfer desktop app.");
    expect(log.at(-1)).toBe("POST /multipart/s1/abort");
  });
});

describe("normalizeEtag", () => {
  it.each<[string | null | undefined, string]>([
    ['"abc"', "abc"],
    ["abc", "abc"],
    ['"abc', "abc"],
    ['W/"abc"', 'W/"abc'],
    ['""', ""],
    ["", ""],
    [null, ""],
    [undefined, ""],
  ])("%s → %s", (etag, expected) => {
    expect(normalizeEtag(etag)).toBe(expected);
  });
});

describe("poster upload", () => {
  beforeEach(() => {
    bridge.handle("media_file_size_bytes", () => 2048);
    bridge.handle("media_extract_poster", (args) => {
      log.push("extract");
      return args.outputPath;
    });
    portal.on("POST", "/asset-1/poster/presign", () => ({ uploadUrl: "http://s3.test/poster" }));
    portal.on("POST", "/asset-1/poster/complete", () => ({}));
  });

  it("sends the whole file, as image/jpeg when the portal names no type, then confirms", async () => {
    await uploadPosterFromPath("asset-1", "/tmp/p.jpg");
    expect(bodiesOf("/asset-1/poster/presign")).toEqual([{ contentLength: 2048 }]);
    expect(bridge.calls.at(-1)?.args).toEqual({
      path: "/tmp/p.jpg",
      offset: 0,
      length: 2048,
      uploadUrl: "http://s3.test/poster",
      contentType: "image/jpeg",
    });
    expect(log).toEqual(["POST /asset-1/poster/presign", "PUT poster", "POST /asset-1/poster/complete"]);
  });

  it("refuses an empty poster without asking the portal", async () => {
    bridge.handle("media_file_size_bytes", () => 0);
    await expect(uploadPosterFromPath("asset-1", "/tmp/p.jpg")).rejects.toThrow("Poster file is empty");
    expect(portal.requests).toEqual([]);
  });

  it("extracts a fresh frame before the second attempt, and never fails the caller", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    portal.on("POST", "/asset-1/poster/presign", () => reply(500, { msg: "presign broke" }));
    await expect(ensureLibraryPoster("asset-1", "/tmp/m.mp4", "/tmp/p.jpg")).resolves.toBeUndefined();
    expect(log).toEqual(["POST /asset-1/poster/presign", "extract", "POST /asset-1/poster/presign"]);
    expect(warn.mock.calls.map((call) => call[0])).toEqual([
      "[film-library] poster upload attempt 1 failed:",
      "[film-library] poster upload attempt 2 failed:",
    ]);
  });

  it("uploads only when the asset has no poster in storage", async () => {
    portal.on("GET", "/asset-1", () => ({ asset: { id: "asset-1", posterS3Key: "posters/asset-1.jpg" } }));
    await ensureLibraryPosterIfMissing("asset-1", "/tmp/m.mp4", "/tmp/p.jpg");
    expect(log).toEqual(["GET /asset-1"]);

    portal.on("GET", "/asset-1", () => ({ asset: { id: "asset-1", posterS3Key: "" } }));
    await ensureLibraryPosterIfMissing("asset-1", "/tmp/m.mp4", "/tmp/p.jpg");
    expect(log.slice(1)).toEqual([
      "GET /asset-1",
      "POST /asset-1/poster/presign",
      "PUT poster",
      "POST /asset-1/poster/complete",
    ]);
  });
});
