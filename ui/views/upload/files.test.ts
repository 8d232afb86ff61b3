import { describe, expect, it, vi } from "vitest";
import { basename, formatBytes, newClientLocalId, stageLabelForJob, titleFromFilename } from "./files";

describe("file names", () => {
  it.each([
    ["My_Film-Final.mov", "My Film Final"],
    [".mp4", "Untitled upload"],
    ["no-extension_here", "no extension here"],
    ["Trailing_.mp4", "Trailing "],
    ["a_-_b.mkv", "a b"],
    ["  spaced.mp4", "spaced"],
    ["archive.tar.gz", "archive.tar"],
    ["", "Untitled upload"],
  ])("title of %j is %j", (name, title) => {
    expect(titleFromFilename(name)).toBe(title);
  });

  it.each([
    ["/home/me/My_Film-Final.mov", "My_Film-Final.mov"],
    ["C:\\Films\\cut.mp4", "cut.mp4"],
    ["/mixed\\seps/file.mkv", "file.mkv"],
    ["/ends/with/", "/ends/with/"],
    ["plain.mp4", "plain.mp4"],
  ])("base name of %j is %j", (path, name) => {
    expect(basename(path)).toBe(name);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [1073741824, "1.00 GB"],
    [5 * 1024 ** 4, "5120.00 GB"],
    [-1, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("%d → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("queue row helpers", () => {
  it.each([
    ["compressing", "  Optimizing video  ", "Optimizing video"],
    ["ready_to_upload", "   ", "ready to upload"],
    ["queued", undefined, "queued"],
  ])("stage %s with label %j reads %j", (stage, label, text) => {
    expect(stageLabelForJob(stage, label)).toBe(text);
  });

  it("client-local ids are UUIDs, or a timestamp without a random source", () => {
    expect(newClientLocalId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    vi.stubGlobal("crypto", undefined);
    vi.spyOn(Date, "now").mockReturnValue(1700000000000);
    try {
      expect(newClientLocalId()).toBe("local-1700000000000");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
