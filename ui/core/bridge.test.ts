import { afterEach, describe, expect, it, vi } from "vitest";
import {
  convertFileSrc,
  DesktopRuntimeUnavailableError,
  getAppVersion,
  invokeCommand,
  isDesktopRuntime,
  listenCompressProgress,
  mediaCompress,
  mediaProbe,
  mediaPutFileRangeToPresignedUrl,
  openFileDialog,
  openUrl,
  type ZorvBridge,
} from "./bridge";

function installBridge(invoke: ZorvBridge["invoke"]): ZorvBridge {
  const bridge: ZorvBridge = {
    invoke: vi.fn(invoke),
    listen: vi.fn(async () => () => undefined),
    convertFileSrc: (path) => `http://127.0.0.1:1/f?p=${encodeURIComponent(path)}`,
  };
  window.__ZORV_BRIDGE__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__ZORV_BRIDGE__;
});

describe("outside the desktop host", () => {
  it("every wrapper fails at once without calling anything", async () => {
    expect(isDesktopRuntime()).toBe(false);
    await expect(invokeCommand("media_probe", { path: "/a" })).rejects.toBeInstanceOf(DesktopRuntimeUnavailableError);
    await expect(mediaProbe("/a")).rejects.toBeInstanceOf(DesktopRuntimeUnavailableError);
    await expect(openFileDialog()).rejects.toBeInstanceOf(DesktopRuntimeUnavailableError);
    await expect(getAppVersion()).rejects.toBeInstanceOf(DesktopRuntimeUnavailableError);
    await expect(listenCompressProgress(() => undefined)).rejects.toBeInstanceOf(DesktopRuntimeUnavailableError);
    expect(() => convertFileSrc("/a")).toThrow(DesktopRuntimeUnavailableError);
  });
});

describe("inside the desktop host", () => {
  it("passes named arguments as the commands and facilities expect them", async () => {
    const bridge = installBridge(async () => null);
    expect(isDesktopRuntime()).toBe(true);
    await mediaCompress({ jobId: "j", inputPath: "/in.mov", outputPath: "/out.mp4", allowStreamCopy: true });
    await mediaPutFileRangeToPresignedUrl({ path: "/m.mp4", offset: 0, length: 5, uploadUrl: "http://s3/x" });
    await openFileDialog({ filters: [{ name: "Video", extensions: ["mp4"] }] });
    await openUrl("https://example.com");
    expect(vi.mocked(bridge.invoke).mock.calls).toEqual([
      [
        "media_compress",
        { request: { jobId: "j", inputPath: "/in.mov", outputPath: "/out.mp4", allowStreamCopy: true } },
      ],
      [
        "media_put_file_range_to_presigned_url",
        { path: "/m.mp4", offset: 0, length: 5, uploadUrl: "http://s3/x", contentType: null },
      ],
      ["host_open_dialog", { options: { filters: [{ name: "Video", extensions: ["mp4"] }] } }],
      ["host_open_url", { url: "https://example.com" }],
    ]);
  });

  it.each([
    { name: "a failure string", reason: "File not found: /a" },
    { name: "an Error carrying the text", reason: new Error("File not found: /a") },
  ])("rejects with the plain failure string when the bridge rejects with $name", async ({ reason }) => {
    installBridge(async () => {
      throw reason;
    });
    await expect(mediaProbe("/a")).rejects.toBe("File not found: /a");
  });

  it("hands the progress payload to the listener and returns the stop function", async () => {
    const stop = vi.fn();
    const bridge = installBridge(async () => null);
    vi.mocked(bridge.listen).mockImplementation(async (event, handler) => {
      handler({ event, payload: { jobId: "j", percent: 12.5, phase: "compressing", message: null } });
      return stop;
    });
    const seen: unknown[] = [];
    const stopListening = await listenCompressProgress((payload) => seen.push(payload));
    expect(vi.mocked(bridge.listen).mock.calls[0]?.[0]).toBe("media-compress-progress");
    expect(seen).toEqual([{ jobId: "j", percent: 12.5, phase: "compressing", message: null }]);
    stopListening();
    expect(stop).toHaveBeenCalled();
  });
});
