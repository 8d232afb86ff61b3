import {
  isDesktopRuntime,
  listenCompressProgress as listenAllCompressProgress,
  mediaCompress,
  mediaEncodeOutputPath,
  mediaExtractPoster,
  mediaFileSizeBytes,
  mediaPosterOutputPath,
  mediaProbe,
  mediaPutFileRangeToPresignedUrl,
  type CompressProgressPayload,
  type CompressVideoResult,
  type MediaProbeResult,
} from "../core/bridge";

// The native operations of the pipeline. Each checks for the desktop host
// first, so that a browser-only session fails with a sentence the producer can
// understand instead of a bare "bridge missing". Failures of the commands
// themselves stay plain strings, as the bridge delivers them.

export const DESKTOP_MEDIA_REQUIRED_MESSAGE =
  "Local compression needs the ZORV Transfer desktop app and cannot run in a browser-only session.";

export function assertDesktopMedia(): void {
  if (!isDesktopRuntime()) throw new Error(DESKTOP_MEDIA_REQUIRED_MESSAGE);
}

export async function probeMediaFile(path: string): Promise<MediaProbeResult> {
  assertDesktopMedia();
  return mediaProbe(path);
}

export interface CompressVideoFileRequest {
  jobId: string;
  inputPath: string;
  outputPath: string;
  allowStreamCopy: boolean;
}

export async function compressVideoFile(request: CompressVideoFileRequest): Promise<CompressVideoResult> {
  assertDesktopMedia();
  return mediaCompress(request);
}

/** Passes on only the progress events of this job; resolves with the stop function. */
export async function listenCompressProgress(
  jobId: string,
  callback: (payload: CompressProgressPayload) => void,
): Promise<() => void> {
  assertDesktopMedia();
  return listenAllCompressProgress((payload) => {
    if (payload && payload.jobId === jobId) callback(payload);
  });
}

export async function getEncodeOutputPath(jobId: string): Promise<string> {
  assertDesktopMedia();
  return mediaEncodeOutputPath(jobId);
}

export async function getPosterOutputPath(jobId: string): Promise<string> {
  assertDesktopMedia();
  return mediaPosterOutputPath(jobId);
}

export async function extractPosterFrame(inputPath: string, outputPath: string): Promise<void> {
  assertDesktopMedia();
  await mediaExtractPoster(inputPath, outputPath);
}

export async function getFileSizeBytes(path: string): Promise<number> {
  assertDesktopMedia();
  return mediaFileSizeBytes(path);
}

export async function putFileRangeToPresignedUrl(
  path: string,
  offset: number,
  length: number,
  uploadUrl: string,
  contentType?: string | null,
): Promise<string> {
  assertDesktopMedia();
  return mediaPutFileRangeToPresignedUrl({ path, offset, length, uploadUrl, contentType: contentType ?? null });
}
