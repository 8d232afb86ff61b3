import { isDesktopRuntime } from "../core/bridge";
import { zorvApi } from "../core/api";
import { extractPosterFrame, getFileSizeBytes, putFileRangeToPresignedUrl } from "./nativeMedia";

// Delivery of local files to the portal's object storage. The file's bytes
// never pass through the page: the native side reads each range from disk and
// PUTs it to a presigned address, and this module only sequences the calls.

export const PRESIGN_BATCH_SIZE = 10;

export const MULTIPART_DESKTOP_REQUIRED_MESSAGE = "Multipart library upload requires the ZORV Transfer desktop app.";
export const POSTER_DESKTOP_REQUIRED_MESSAGE = "Poster upload requires the ZORV Transfer desktop app.";
export const POSTER_FILE_EMPTY_MESSAGE = "Poster file is empty";

export interface MultipartUploadProgress {
  uploadedBytes: number;
  totalBytes: number;
  uploadedParts: number;
  totalParts: number;
}

export interface MultipartUploadRequest {
  assetId: string;
  filePath: string;
  contentType: string;
  contentLength: number;
  onProgress?: (progress: MultipartUploadProgress) => void;
}

export interface MultipartUploadResult {
  sessionId: string;
}

/** Drops one leading and one trailing double quote; nothing else is touched. */
export function normalizeEtag(etag: string | null | undefined): string {
  if (!etag) return "";
  let value = etag;
  if (value.startsWith('"')) value = value.slice(1);
  if (value.endsWith('"')) value = value.slice(0, -1);
  return value;
}

/**
 * Uploads a whole file as the asset's master. Every call opens a new session
 * and sends every part from the first; presigned addresses are asked for ten
 * at a time, just before they are used, so none of them sits around long
 * enough to expire. One part is in flight at a time and each is registered
 * with the portal before the next is sent.
 */
export async function uploadFileMultipartFromPath(request: MultipartUploadRequest): Promise<MultipartUploadResult> {
  const { session } = await zorvApi.filmLibrary.startMultipart(request.assetId, {
    contentType: request.contentType,
    contentLength: request.contentLength,
  });
  const { id: sessionId, partSizeBytes, totalParts } = session;

  // The failure the caller sees is raised only after the portal has been
  // told to drop the session, so no half-sent upload lingers in storage.
  const abortThenFail = async (message: string): Promise<never> => {
    await zorvApi.filmLibrary.abortMultipart(sessionId);
    throw new Error(message);
  };

  const completed: Array<{ partNumber: number; etag: string }> = [];
  let uploadedBytes = 0;
  for (let batchStart = 1; batchStart <= totalParts; batchStart += PRESIGN_BATCH_SIZE) {
    const batchEnd = Math.min(batchStart + PRESIGN_BATCH_SIZE - 1, totalParts);
    const partNumbers: number[] = [];
    for (let partNumber = batchStart; partNumber <= batchEnd; partNumber += 1) partNumbers.push(partNumber);
    const { parts } = await zorvApi.filmLibrary.presignParts(sessionId, { partNumbers });

    for (const part of parts) {
      const offset = (part.partNumber - 1) * partSizeBytes;
      const length = Math.min(partSizeBytes, request.contentLength - offset);
      if (!isDesktopRuntime()) await abortThenFail(MULTIPART_DESKTOP_REQUIRED_MESSAGE);

      let etag: string;
      try {
        etag = normalizeEtag(await putFileRangeToPresignedUrl(request.filePath, offset, length, part.uploadUrl));
      } catch (failure) {
        // A native failure is a plain string and says nothing about the part,
        // so the fixed text stands in for it.
        const message = failure instanceof Error ? failure.message : "Part upload failed";
        return abortThenFail(`S3 part ${part.partNumber}: ${message}`);
      }
      if (etag === "") await abortThenFail(`S3 part ${part.partNumber} returned no ETag`);

      await zorvApi.filmLibrary.registerPart(sessionId, { partNumber: part.partNumber, etag, sizeBytes: length });
      completed.push({ partNumber: part.partNumber, etag });
      uploadedBytes += length;
      request.onProgress?.({
        uploadedBytes,
        totalBytes: request.contentLength,
        uploadedParts: completed.length,
        totalParts,
      });
    }
  }

  await zorvApi.filmLibrary.completeMultipart(sessionId, { parts: completed });
  return { sessionId };
}

/** Uploads a local image as the asset's poster with one presigned PUT. */
export async function uploadPosterFromPath(assetId: string, posterPath: string): Promise<void> {
  if (!isDesktopRuntime()) throw new Error(POSTER_DESKTOP_REQUIRED_MESSAGE);
  const size = await getFileSizeBytes(posterPath);
  if (!(size > 0)) throw new Error(POSTER_FILE_EMPTY_MESSAGE);
  const presigned = await zorvApi.filmLibrary.presignPoster(assetId, size);
  const contentType = presigned.contentType ? presigned.contentType : "image/jpeg";
  await putFileRangeToPresignedUrl(posterPath, 0, size, presigned.uploadUrl, contentType);
  await zorvApi.filmLibrary.completePoster(assetId);
}

/**
 * Uploads the poster, and on failure extracts a fresh frame and tries once
 * more. It never fails: a missing poster must not hold up a film's delivery.
 */
export async function ensureLibraryPoster(assetId: string, videoPath: string, posterPath: string): Promise<void> {
  for (let attempt = 1; attempt <= 2; attempt += 1) {
    try {
      if (attempt === 2) await extractPosterFrame(videoPath, posterPath);
      await uploadPosterFromPath(assetId, posterPath);
      return;
    } catch (failure) {
      console.warn(`[film-library] poster upload attempt ${attempt} failed:`, failure);
    }
  }
}

/** Like `ensureLibraryPoster`, but only when the asset has no poster in storage yet. */
export async function ensureLibraryPosterIfMissing(
  assetId: string,
  videoPath: string,
  posterPath: string,
): Promise<void> {
  const { asset } = await zorvApi.filmLibrary.get(assetId);
  if (asset?.posterS3Key) return;
  await ensureLibraryPoster(assetId, videoPath, posterPath);
}
