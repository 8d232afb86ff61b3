import { isDesktopRuntime, mediaReadFileAsDataUrl } from "../core/bridge";

// Local posters are read from disk once per page life: the cache is keyed by
// the path alone and never invalidated, which is what the views want (a poster
// does not change under a running job). Failures are not kept, so a poster
// that appears later is still shown.
const cache = new Map<string, string>();

export const LOCAL_IMAGE_PREVIEW_UNAVAILABLE_MESSAGE = "Local image preview requires the desktop app.";

export async function readLocalImageDataUrl(path: string, mimeType = "image/jpeg"): Promise<string> {
  if (!isDesktopRuntime()) throw new Error(LOCAL_IMAGE_PREVIEW_UNAVAILABLE_MESSAGE);
  const cached = cache.get(path);
  if (cached !== undefined) return cached;
  const dataUrl = await mediaReadFileAsDataUrl(path, mimeType);
  cache.set(path, dataUrl);
  return dataUrl;
}
