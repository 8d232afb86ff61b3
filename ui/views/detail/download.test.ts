import { describe, expect, it } from "vitest";
import { defaultDownloadName, formatTime, localFileOf } from "./download";

describe("defaultDownloadName", () => {
  it.each([
    [{ originalFilename: "Film: Part 2/3.mov" }, "Film_ Part 2_3.mov"],
    [{ originalFilename: "  keep (v2)-final_cut.mkv " }, "keep (v2)-final_cut.mkv"],
    [{ originalFilename: "Été à Paris.mp4" }, "_t_ _ Paris.mp4"],
    [{ originalFilename: "   ", title: "My: Film" }, "My_ Film.mp4"],
    [{ title: "  " }, "library-video.mp4"],
    [{}, "library-video.mp4"],
  ])("%j → %s", (asset, name) => {
    expect(defaultDownloadName(asset)).toBe(name);
  });
});

describe("formatTime", () => {
  it.each([
    [0, "0:00"],
    [65.9, "1:05"],
    [3725, "1:02:05"],
    [599.99, "9:59"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [-3, "0:00"],
  ])("%d s → %s", (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe("local file of an asset", () => {
  it.each([
    [{ outputPath: "/tmp/out.mp4", sourcePath: "/src.mov" }, "/tmp/out.mp4"],
    [{ outputPath: "  ", sourcePath: " /src.mov " }, "/src.mov"],
    [{ sourcePath: "" }, null],
    [null, null],
  ])("%j → %j", (entry, path) => {
    expect(localFileOf(entry)).toBe(path);
  });
});
