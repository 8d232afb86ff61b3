import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../pipeline/testing/fakeBridge";
import { installFakePortal, type FakePortal } from "../../pipeline/testing/fakePortal";
import { uploadFileMultipartFromPath } from "../../pipeline/upload";

// The multipart upload against a portal (and its object storage) that hands
// out plans, presign answers and ETags it should not. Each is refused after
// the session has been aborted, before anything is completed.

let portal: FakePortal;
let bridge: FakeBridge;
const MiB = 1024 * 1024;

function openSession(session: Record<string, unknown>) {
  portal.on("POST", "/asset-1/multipart", () => ({ session: { id: "s1", ...session } }));
  portal.on("POST", "/multipart/s1/presign", (request) => ({
    parts: (request.body as { partNumbers: number[] }).partNumbers.map((partNumber) => ({
      partNumber,
      uploadUrl: `http://s3.test/part-${partNumber}`,
    })),
  }));
  for (const step of ["parts", "complete", "abort"]) portal.on("POST", `/multipart/s1/${step}`, () => ({}));
}

const upload = (contentLength: number) =>
  uploadFileMultipartFromPath({ assetId: "asset-1", filePath: "/m.mp4", contentType: "video/mp4", contentLength });

beforeEach(() => {
  portal = installFakePortal();
  bridge = installFakeBridge();
  bridge.handle("media_put_file_range_to_presigned_url", () => '"etag"');
});

afterEach(() => {
  removeFakeBridge();
  vi.unstubAllGlobals();
});

describe("a part plan that does not fit the file", () => {
  it.each<[string, Record<string, unknown>, number]>([
    ["0 parts for a file of 10 MiB", { partSizeBytes: 8 * MiB, totalParts: 0 }, 10 * MiB],
    ["10,001 parts", { partSizeBytes: 5 * MiB, totalParts: 10001 }, 10001 * 5 * MiB],
    ["too few parts to cover the file", { partSizeBytes: 5 * MiB, totalParts: 2 }, 11 * MiB],
    ["an empty last part", { partSizeBytes: 5 * MiB, totalParts: 3 }, 10 * MiB],
    ["parts larger than one native PUT", { partSizeBytes: 65 * MiB, totalParts: 1 }, 65 * MiB],
    ["a part size of 0", { partSizeBytes: 0, totalParts: 1 }, 1],
    ["a fractional part count", { partSizeBytes: 5 * MiB, totalParts: 1.5 }, 5 * MiB],
    ["numbers given as text", { partSizeBytes: "5242880", totalParts: "1" }, 5 * MiB],
    ["no numbers at all", {}, 5 * MiB],
  ])("refuses %s", async (_name, session, contentLength) => {
    openSession(session);
    await expect(upload(contentLength)).rejects.toThrow(/^Multipart session plan does not fit the file: /);
    expect(portal.lines()).toEqual(["POST /asset-1/multipart", "POST /multipart/s1/abort"]);
    expect(bridge.calls).toEqual([]);
  });

  it("takes the largest plans storage accepts", async () => {
    openSession({ partSizeBytes: 100, totalParts: 10000 });
    bridge.handle("media_put_file_range_to_presigned_url", () => "e");
    await expect(upload(9999 * 100 + 1)).resolves.toEqual({ sessionId: "s1" });
    expect(bridge.calls).toHaveLength(10000);
    expect(bridge.calls.at(-1)?.args).toMatchObject({ offset: 999900, length: 1 });
  }, 30000);
});

describe("a presign answer that does not match its batch", () => {
  it.each<[string, (numbers: number[]) => unknown]>([
    ["a missing part", (numbers) => numbers.slice(1)],
    ["a part outside the batch", (numbers) => [...numbers.slice(1), 99]],
    ["a part twice", (numbers) => [numbers[0], ...numbers.slice(0, -1)]],
    ["no list", () => "parts"],
  ])("refuses %s before sending anything of the batch", async (_name, answer) => {
    openSession({ partSizeBytes: 100, totalParts: 3 });
    portal.on("POST", "/multipart/s1/presign", (request) => {
      const numbers = (request.body as { partNumbers: number[] }).partNumbers;
      const listed = answer(numbers);
      return {
        parts: Array.isArray(listed)
          ? listed.map((partNumber) => ({ partNumber, uploadUrl: `http://s3.test/${partNumber}` }))
          : listed,
      };
    });
    await expect(upload(250)).rejects.toThrow("Presign answer does not match parts 1-3");
    expect(portal.lines().at(-1)).toBe("POST /multipart/s1/abort");
    expect(bridge.calls).toEqual([]);
  });
});

describe("an ETag with control characters", () => {
  it.each(['"abc\r\nX-Injected: 1"', "abc\u0000", "\u001b[31mred", "tab\there", "del\u007f"])(
    "refuses %j and registers nothing",
    async (etag) => {
      openSession({ partSizeBytes: 100, totalParts: 2 });
      bridge.handle("media_put_file_range_to_presigned_url", () => etag);
      await expect(upload(150)).rejects.toThrow(new Error("S3 part 1 returned an invalid ETag"));
      expect(portal.lines().slice(-2)).toEqual(["POST /multipart/s1/presign", "POST /multipart/s1/abort"]);
    },
  );
});

describe("the start-up sweep against a library answer beyond its page", () => {
  it("sweeps only the first 100 films of an answer that holds more", async () => {
    const { runS3ReadySweep } = await import("../../pipeline/sweep");
    const { useLocalQueueFilesStore } = await import("../../pipeline/localQueueFiles");
    const films = Array.from({ length: 101 }, (_, index) => ({ id: `asset-${index}`, status: "failed", s3Key: null }));
    portal.on("GET", "/queue", () => ({ items: [] }));
    portal.on("GET", "/", () => ({ items: films, total: 101 }));
    // Only the 101st film has a finished encode on this device.
    const store = useLocalQueueFilesStore.getState();
    store.registerPending("local-101", "/films/late.mov", "late.mov");
    store.bindServerJob("local-101", "job-101", "asset-100");
    store.setOutputPath("job-101", "/tmp/zorvupload-encode/job-101.mp4");
    bridge.handle("media_probe", () => ({ sizeBytes: 1000 }));
    try {
      await expect(runS3ReadySweep()).resolves.toMatchObject({ refreshLibrary: false });
      expect(bridge.calls.filter((call) => call.name === "media_probe")).toEqual([]);
    } finally {
      useLocalQueueFilesStore.setState({ byClientLocalId: {} });
    }
  });
});
