// The one way from the page to native code. Both the desktop host and the
// browser devhost install `window.__ZORV_BRIDGE__` before any UI script runs;
// everything native goes through the functions of this module, and each of
// them fails at once when the page runs without that bridge (a plain browser
// during development).

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface ZorvBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __ZORV_BRIDGE__?: ZorvBridge;
  }
}

export const DESKTOP_RUNTIME_REQUIRED_MESSAGE = "This action requires the ZORV Transfer desktop app.";

/** Raised, instead of calling anything, when the page runs outside the desktop host. */
export class DesktopRuntimeUnavailableError extends Error {
  constructor(what: string) {
    super(`${DESKTOP_RUNTIME_REQUIRED_MESSAGE} (${what})`);
    this.name = "DesktopRuntimeUnavailableError";
  }
}

export function isDesktopRuntime(): boolean {
  return typeof window !== "undefined" && typeof window.__ZORV_BRIDGE__ === "object" && window.__ZORV_BRIDGE__ !== null;
}

function requireBridge(what: string): ZorvBridge {
  const bridge = isDesktopRuntime() ? window.__ZORV_BRIDGE__ : undefined;
  if (!bridge) throw new DesktopRuntimeUnavailableError(what);
  return bridge;
}

/**
 * Calls a native command or host facility by name. Resolves with its JSON
 * answer; rejects with the native failure string itself, so callers can show
 * or replace it. A bridge that hands back an Error is unwrapped to its message
 * to keep that promise.
 */
export async function invokeCommand<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = requireBridge(name);
  try {
    return (await bridge.invoke(name, args ?? {})) as T;
  } catch (reason) {
    throw failureText(reason);
  }
}

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** Subscribes to a native event; resolves with the stop function once in place. */
export async function listenEvent<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => void> {
  const bridge = requireBridge(event);
  return bridge.listen(event, handler as (event: BridgeEvent) => void);
}

/** An address the page can load (a video element) for an absolute local path. */
export function convertFileSrc(path: string): string {
  return requireBridge("convertFileSrc").convertFileSrc(path);
}

// ---------------------------------------------------------------------------
// Host facilities

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenFileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveFileDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageDialogButtons = "ok" | "ok-cancel";

/** A chosen path, a list of paths when `multiple`, or null when cancelled. */
export function openFileDialog(options: OpenFileDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openFileDialog(options?: OpenFileDialogOptions): Promise<string | null>;
export function openFileDialog(options: OpenFileDialogOptions = {}): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>("host_open_dialog", { options });
}

export function saveFileDialog(options: SaveFileDialogOptions = {}): Promise<string | null> {
  return invokeCommand<string | null>("host_save_dialog", { options });
}

/** Opens an http, https, mailto or tel address in the system's default handler. */
export async function openUrl(url: string, openWith?: string): Promise<void> {
  const args: Record<string, unknown> = { url };
  if (openWith !== undefined) args.with = openWith;
  await invokeCommand<null>("host_open_url", args);
}

export function getAppVersion(): Promise<string> {
  return invokeCommand<string>("host_app_version");
}

export function messageDialog(
  message: string,
  options: { title?: string; buttons?: MessageDialogButtons } = {},
): Promise<"ok" | "cancel"> {
  return invokeCommand<"ok" | "cancel">("host_message_dialog", { message, ...options });
}

// ---------------------------------------------------------------------------
// Native commands and their records

export interface MediaProbeResult {
  path: string;
  formatName: string | null;
  durationSeconds: number | null;
  sizeBytes: number;
  width: number | null;
  height: number | null;
  frameRate: number | null;
  videoCodec: string | null;
  audioCodec: string | null;
  videoBitrateBps: number | null;
  audioBitrateBps: number | null;
}

export interface CompressVideoRequest {
  jobId: string;
  inputPath: string;
  outputPath: string;
  crf?: number | null;
  preset?: string | null;
  allowStreamCopy?: boolean | null;
}

export interface CompressVideoResult {
  jobId: string;
  inputPath: string;
  outputPath: string;
  didReencode: boolean;
  inputSizeBytes: number;
  outputSizeBytes: number;
  durationMs: number;
}

export type CompressPhase = "starting" | "compressing" | "completed";

export interface CompressProgressPayload {
  jobId: string;
  percent: number;
  phase: CompressPhase;
  message: string | null;
}

export const MEDIA_COMPRESS_PROGRESS_EVENT = "media-compress-progress";

/** The largest byte range one native read or PUT accepts (64 MiB). */
export const MAX_RANGE_READ_BYTES = 67108864;

export function mediaProbe(path: string): Promise<MediaProbeResult> {
  return invokeCommand<MediaProbeResult>("media_probe", { path });
}

export function mediaCompress(request: CompressVideoRequest): Promise<CompressVideoResult> {
  return invokeCommand<CompressVideoResult>("media_compress", { request });
}

export function mediaEncodeOutputPath(jobId: string): Promise<string> {
  return invokeCommand<string>("media_encode_output_path", { jobId });
}

export function mediaPosterOutputPath(jobId: string): Promise<string> {
  return invokeCommand<string>("media_poster_output_path", { jobId });
}

export function mediaExtractPoster(inputPath: string, outputPath: string): Promise<string> {
  return invokeCommand<string>("media_extract_poster", { inputPath, outputPath });
}

export function mediaFileSizeBytes(path: string): Promise<number> {
  return invokeCommand<number>("media_file_size_bytes", { path });
}

export interface PutFileRangeRequest {
  path: string;
  offset: number;
  length: number;
  uploadUrl: string;
  contentType?: string | null;
}

/** Sends one byte range of a file to a presigned address; answers the part's ETag without quotes. */
export function mediaPutFileRangeToPresignedUrl(request: PutFileRangeRequest): Promise<string> {
  return invokeCommand<string>("media_put_file_range_to_presigned_url", {
    path: request.path,
    offset: request.offset,
    length: request.length,
    uploadUrl: request.uploadUrl,
    contentType: request.contentType ?? null,
  });
}

export function mediaReadFileAsDataUrl(path: string, mimeType?: string | null): Promise<string> {
  return invokeCommand<string>("media_read_file_as_data_url", { path, mimeType: mimeType ?? null });
}

export async function mediaCopyFile(sourcePath: string, destPath: string): Promise<void> {
  await invokeCommand<null>("media_copy_file", { sourcePath, destPath });
}

export async function mediaDownloadUrlToPath(url: string, destPath: string): Promise<void> {
  await invokeCommand<null>("media_download_url_to_path", { url, destPath });
}

export function listenCompressProgress(handler: (payload: CompressProgressPayload) => void): Promise<() => void> {
  return listenEvent<CompressProgressPayload>(MEDIA_COMPRESS_PROGRESS_EVENT, (event) => handler(event.payload));
}
